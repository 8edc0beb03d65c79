// Runs the Node example client against the real deskhand binary.
//
// The binary is $DESKHAND_BINARY, else build/$DESKHAND_PRESET/src/deskhand
// (preset "debug" by default). The tests need a private X world:
//   tests/x-session.sh --screen 1280x800x24 -- env DESKHAND_PRIVATE_X=1 node --test tests/examples/client.test.mjs
// CTest runs exactly that; without DESKHAND_PRIVATE_X the tests are skipped so
// that they never drive a real desktop.

import assert from 'node:assert/strict';
import { once } from 'node:events';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

import { Deskhand, DeskhandExited, DeskhandTimeout } from '../../examples/node/deskhand-client.mjs';

const sourceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const binary =
  process.env.DESKHAND_BINARY ||
  path.join(sourceDir, 'build', process.env.DESKHAND_PRESET || 'debug', 'src', 'deskhand');
const screen = { w: 1280, h: 800 };
const skip = process.env.DESKHAND_PRIVATE_X ? false : 'needs the private X world (DESKHAND_PRIVATE_X)';

// Starts a client for one test and stops it afterwards.
function deskFor(t, options = {}) {
  const desk = new Deskhand({ binary, ...options });
  t.after(() => desk.close());
  return desk;
}

test('AreWeAwake answers true', { skip }, async (t) => {
  assert.equal(await deskFor(t).areWeAwake(), true);
});

test('an unknown command is an error', { skip }, async (t) => {
  const desk = deskFor(t);
  for (const command of ['NoSuchCommand', 'areweawake', 'AreWeAwake ']) {
    await assert.rejects(desk.request(command), /does not know/, command);
  }
});

test('GetScreenSize reports the screen', { skip }, async (t) => {
  assert.deepEqual(await deskFor(t).getScreenSize(), screen);
});

test('MoveMouse and GetMousePos round trip', { skip }, async (t) => {
  const desk = deskFor(t);
  for (const [x, y] of [[100, 200], [0, 0], [screen.w - 1, screen.h - 1], [640, 1]]) {
    await desk.moveMouse(x, y);
    assert.deepEqual(await desk.getMousePos(), { x, y }, `after moving to ${x},${y}`);
  }
});

test('concurrent calls get their own answers', { skip }, async (t) => {
  const desk = deskFor(t);
  const answers = await Promise.all(
    Array.from({ length: 20 }, (_, n) => (n % 2 ? desk.areWeAwake() : desk.getScreenSize())),
  );
  answers.forEach((answer, n) => assert.deepEqual(answer, n % 2 ? true : screen));
});

test('protocol error lines are reported', { skip }, async (t) => {
  const desk = deskFor(t);
  const seen = [];
  desk.on('protocolError', (line) => seen.push(line));
  desk.sendRaw('\n');
  desk.sendRaw('{"signal":1}\n');
  // Error lines come out before the answer to a later request.
  assert.equal(await desk.areWeAwake(), true);
  const expected = ['unexpected end of JSON input', 'type assertion to float64 failed'];
  assert.deepEqual(seen, expected);
  assert.deepEqual(desk.protocolErrors, expected);
});

test('exit is reported', { skip }, async (t) => {
  for (const stop of ['stop', 'closeInput']) {
    const desk = deskFor(t);
    assert.equal(await desk.areWeAwake(), true);
    const exit = once(desk, 'exit');
    desk[stop]();
    assert.deepEqual(await exit, [0, null], `after ${stop}`);
    assert.equal(desk.running, false);
    await assert.rejects(desk.areWeAwake(), DeskhandExited);
  }
});

test('a pending call fails when the program exits', { skip }, async (t) => {
  const desk = deskFor(t);
  const waiting = desk.typeStrDelay('', 30, { timeout: 20000 });
  await sleep(500);
  const started = Date.now();
  desk.stop();
  await assert.rejects(waiting, (error) => {
    assert.ok(error instanceof DeskhandExited);
    assert.match(error.message, /status 0 before answering TypeStrDelay/);
    return true;
  });
  assert.ok(Date.now() - started < 5000);
});

test('a call times out and the client stays usable', { skip }, async (t) => {
  const desk = deskFor(t);
  const started = Date.now();
  await assert.rejects(desk.typeStrDelay('', 1, { timeout: 300 }), DeskhandTimeout);
  assert.ok(Date.now() - started < 2000);
  assert.equal(await desk.areWeAwake(), true);
  await sleep(1200); // the late answer arrives and finds nobody waiting
  assert.equal(await desk.areWeAwake(), true);
  assert.deepEqual(desk.protocolErrors, []);
});
