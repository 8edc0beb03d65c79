// A client for deskhand using only Node's standard library.
//
// deskhand runs as a child process; the client writes one JSON request per line
// to its standard input and reads one response per line from its standard
// output. Responses arrive in completion order, so each call waits on a promise
// that the reader settles by "id". Lines that are not responses are protocol
// error lines: they are collected in `protocolErrors` and emitted as
// 'protocolError' events.
//
//   import { withDeskhand } from './deskhand-client.mjs';
//   await withDeskhand({}, async (desk) => {     // path from $DESKHAND
//     const { w, h } = await desk.getScreenSize();
//     await desk.moveMouse(Math.floor(w / 2), Math.floor(h / 2));
//     await desk.typeStr('héllo €');
//   });
//
// Every call rejects with DeskhandTimeout when its timeout expires and with
// DeskhandExited when the program exits before answering.

import { spawn } from 'node:child_process';
import { EventEmitter } from 'node:events';
import { createInterface } from 'node:readline';

export class DeskhandError extends Error {
  constructor(message) {
    super(message);
    this.name = this.constructor.name;
  }
}

/** No response arrived within the call's timeout. */
export class DeskhandTimeout extends DeskhandError {}

/** The program exited (or could not be written to) before answering. */
export class DeskhandExited extends DeskhandError {}

// The program reads flags from texts only; a JSON true would read as false.
const flagText = (value) => (value ? 'true' : 'false');
const stateText = (down) => (typeof down === 'string' ? down : down ? 'down' : 'up');

function parseResponse(line) {
  let value;
  try {
    value = JSON.parse(line);
  } catch {
    return null;
  }
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  if (isObject(value) && Number.isInteger(value.id) && isObject(value.data)) return value;
  return null;
}

/**
 * A running deskhand process. Events: 'protocolError' (line), 'exit' (code, signal).
 */
export class Deskhand extends EventEmitter {
  /**
   * @param {object} [options]
   * @param {string} [options.binary] path of the executable; defaults to $DESKHAND
   * @param {number} [options.timeout] default milliseconds per call (0: wait forever)
   * @param {object} [options.env] environment of the child (default: this process's)
   * @param {'inherit'|'ignore'|'pipe'} [options.stderr] the child's diagnostics (default 'inherit')
   */
  constructor({ binary, timeout = 10000, env, stderr = 'inherit' } = {}) {
    super();
    binary = binary || process.env.DESKHAND;
    if (!binary) throw new DeskhandError('no deskhand binary: pass options.binary or set DESKHAND');
    this.timeout = timeout;
    this.protocolErrors = [];
    this.exitCode = null;
    this.exitSignal = null;
    this.running = true;
    this._nextId = 1;
    this._pending = new Map();
    this._child = spawn(binary, [], { stdio: ['pipe', 'pipe', stderr], env });
    this.pid = this._child.pid;
    /** Resolves to the exit status once the program has ended. */
    this.exited = new Promise((resolve) => {
      this._resolveExited = resolve;
    });
    this._child.on('close', (code, signal) => this._onExit(code, signal));
    this._child.on('error', (error) => {
      // Spawning failed: there is no process, so nothing will ever answer.
      if (this.running) this._onExit(null, null, error);
    });
    // A write after the program has gone fails here; the exit path reports it.
    this._child.stdin.on('error', () => {});
    const lines = createInterface({ input: this._child.stdout, crlfDelay: Infinity });
    lines.on('line', (line) => this._onLine(line));
  }

  _onLine(line) {
    const response = parseResponse(line);
    if (response === null) {
      this.protocolErrors.push(line);
      this.emit('protocolError', line);
      return;
    }
    const pending = this._pending.get(response.id);
    if (!pending) return; // its call already timed out
    this._pending.delete(response.id);
    clearTimeout(pending.timer);
    if ('responseText' in response.data) {
      pending.resolve(response.data);
    } else {
      // Every command the program knows names itself in its answer.
      pending.reject(new DeskhandError(`deskhand does not know the command ${JSON.stringify(pending.command)}`));
    }
  }

  _onExit(code, signal, spawnError) {
    if (!this.running) return;
    this.running = false;
    this.exitCode = code;
    this.exitSignal = signal;
    for (const [id, pending] of this._pending) {
      clearTimeout(pending.timer);
      pending.reject(this._exitedError(id, pending.command, spawnError));
    }
    this._pending.clear();
    this._resolveExited(code);
    this.emit('exit', code, signal);
  }

  _exitedError(id, command, cause) {
    const how = cause ? `could not start (${cause.message})` : `exited with status ${this.exitCode}`;
    return new DeskhandExited(`deskhand ${how} before answering ${command} (id ${id})`);
  }

  /**
   * Runs one command and resolves to its "data" object.
   * @param {string} command the "commandText"
   * @param {object} [members] the command's arguments
   * @param {{timeout?: number}} [options] milliseconds (0: wait forever)
   */
  request(command, members = {}, { timeout = this.timeout } = {}) {
    const id = this._nextId++;
    if (!this.running) return Promise.reject(this._exitedError(id, command));
    return new Promise((resolve, reject) => {
      const pending = { command, resolve, reject, timer: null };
      if (timeout > 0) {
        pending.timer = setTimeout(() => {
          this._pending.delete(id);
          reject(new DeskhandTimeout(`${command} (id ${id}) got no response within ${timeout} ms`));
        }, timeout);
      }
      this._pending.set(id, pending);
      this._child.stdin.write(`${JSON.stringify({ id, signal: -1, cmd: { commandText: command, ...members } })}\n`);
    });
  }

  /** Writes text to the program as it is (for experiments and tests). */
  sendRaw(text) {
    if (this.running) this._child.stdin.write(text);
  }

  /** Sends the stop signal: the program exits at once, abandoning running calls. */
  stop() {
    if (this.running && this._child.stdin.writable) {
      this._child.stdin.write(`${JSON.stringify({ id: this._nextId++, signal: 1 })}\n`);
    }
  }

  /** Closes the program's standard input; it exits as after the stop signal. */
  closeInput() {
    this._child.stdin.end();
  }

  /** Stops the program and resolves to its exit status; kills it if it lingers. */
  async close(graceMs = 5000) {
    if (this.running) {
      this.stop();
      const timer = setTimeout(() => this._child.kill('SIGKILL'), graceMs);
      await this.exited;
      clearTimeout(timer);
    }
    return this.exitCode;
  }

  // ---- commands: each takes a last optional {timeout} (milliseconds) ----

  async areWeAwake(options) {
    return (await this.request('AreWeAwake', {}, options)).value;
  }

  async setMouseDelay(ms, options) {
    await this.request('SetMouseDelay', { ms }, options);
  }

  async moveMouse(x, y, options) {
    await this.request('MoveMouse', { x, y }, options);
  }

  /** Glides to about (x, y), pausing lowSpeed..highSpeed ms between steps. */
  async moveMouseSmooth(x, y, lowSpeed = 1.0, highSpeed = 3.0, options) {
    await this.request('MoveMouseSmooth', { x, y, lowSpeed, highSpeed }, options);
  }

  async mouseClick(button = 'left', double = false, options) {
    await this.request('MouseClick', { button, double: flagText(double) }, options);
  }

  async moveClick(x, y, button = 'left', double = false, options) {
    await this.request('MoveClick', { x, y, button, double: flagText(double) }, options);
  }

  /** Presses (true or "down") or releases (false or "up") a button. */
  async mouseToggle(down = true, button = 'left', options) {
    await this.request('MouseToggle', { down: stateText(down), button }, options);
  }

  async dragMouse(x, y, options) {
    await this.request('DragMouse', { x, y }, options);
  }

  async getMousePos(options) {
    const { x, y } = await this.request('GetMousePos', {}, options);
    return { x, y };
  }

  async scrollMouse(magnitude, direction = 'down', options) {
    await this.request('ScrollMouse', { magnitude, direction }, options);
  }

  async setKeyDelay(ms, options) {
    await this.request('SetKeyDelay', { ms }, options);
  }

  /** Presses or releases one key; resolves to the status text ("" on success). */
  async keyToggle(key, down = true, options) {
    return (await this.request('KeyToggle', { key, down: stateText(down) }, options)).status;
  }

  async typeStr(string, options) {
    await this.request('TypeStr', { string }, options);
  }

  /** Types the text, then lets the program wait whole seconds before answering. */
  async typeStrDelay(string, seconds, options) {
    await this.request('TypeStrDelay', { string, cpm: seconds }, options);
  }

  async getActiveBoundingRect(options) {
    const { x, y, w, h } = await this.request('GetActiveBoundingRect', {}, options);
    return { x, y, w, h };
  }

  async getScreenSize(options) {
    const { w, h } = await this.request('GetScreenSize', {}, options);
    return { w, h };
  }

  // ---- deprecated ----

  /** @deprecated use typeStr */
  async typeString(string, options) {
    process.emitWarning('typeString is deprecated; use typeStr', 'DeprecationWarning');
    await this.request('TypeString', { string }, options);
  }

  /** @deprecated use setKeyDelay */
  async setKeyboardDelay(ms, options) {
    process.emitWarning('setKeyboardDelay is deprecated; use setKeyDelay', 'DeprecationWarning');
    await this.request('SetKeyboardDelay', { ms }, options);
  }
}

/** Starts deskhand, runs fn(desk), and stops the program whatever fn does. */
export async function withDeskhand(options, fn) {
  const desk = new Deskhand(options);
  try {
    return await fn(desk);
  } finally {
    await desk.close();
  }
}
