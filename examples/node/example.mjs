#!/usr/bin/env node
// Drive deskhand: glide to the active window, click into it, type a line.
//
// usage: node example.mjs [DESKHAND_BINARY] [TEXT]
//
// The binary comes from the argument or the DESKHAND environment variable. The
// program acts on the X display (":0.0", else $DISPLAY): run it on a desktop
// you mean to drive, such as a private Xvfb.

import { withDeskhand, DeskhandError } from './deskhand-client.mjs';

const say = (message) => process.stderr.write(`example: ${message}\n`);
const [binary, text = 'echo héllo wörld €'] = process.argv.slice(2);

try {
  await withDeskhand({ binary, timeout: 30000 }, async (desk) => {
    desk.on('protocolError', (line) => say(`protocol error line: ${line}`));
    say(`started deskhand (pid ${desk.pid})`);
    if (!(await desk.areWeAwake())) throw new DeskhandError('deskhand did not say it is awake');
    const { w, h } = await desk.getScreenSize();
    say(`screen is ${w}x${h}`);

    const rect = await desk.getActiveBoundingRect();
    let target = [Math.floor(w / 2), Math.floor(h / 2)];
    if (rect.w > 0 && rect.h > 0) {
      say(`active window at ${rect.x},${rect.y} size ${rect.w}x${rect.h}`);
      target = [rect.x + Math.floor(rect.w / 2), rect.y + Math.floor(rect.h / 2)];
    } else {
      say('no active window; aiming at the middle of the screen');
    }

    await desk.moveMouse(0, 0);
    say(`gliding the pointer to ${target.join(',')}`);
    await desk.moveMouseSmooth(...target, 1.0, 3.0);
    // The glide stops within a couple of pixels; click on the exact spot.
    await desk.moveClick(...target, 'left');
    const pos = await desk.getMousePos();
    say(`pointer is at ${pos.x},${pos.y}`);

    say(`typing ${JSON.stringify(text)}`);
    await desk.typeStr(text);
    for (const state of ['down', 'up']) {
      const status = await desk.keyToggle('enter', state);
      if (status) say(`enter ${state} failed: ${status}`);
    }
    console.log(`screen ${w}x${h}`);
    console.log(`window ${rect.x},${rect.y} ${rect.w}x${rect.h}`);
  });
  say('deskhand stopped');
} catch (error) {
  say(`failed: ${error.message}`);
  process.exitCode = 1;
}
