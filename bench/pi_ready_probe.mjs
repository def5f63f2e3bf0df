// Presses Enter in a tmux pane and reports the milliseconds until the pane
// shows a screen matching a pattern. One control-mode client sends the key
// and reads the screen every 10 ms, so no process start sits in the figure.
//
//   node pi_ready_probe.mjs SOCKET TARGET PATTERN [TIMEOUT_MS]
//
// Prints the milliseconds on standard output; ends with status 1 on timeout.
import { spawn } from "node:child_process";
import { performance } from "node:perf_hooks";
import { setTimeout as sleep } from "node:timers/promises";

const [socket, target, pattern, timeoutText] = process.argv.slice(2);
if (!socket || !target || !pattern) {
  console.error("usage: pi_ready_probe.mjs SOCKET TARGET PATTERN [TIMEOUT_MS]");
  process.exit(2);
}
const ready = new RegExp(pattern, "m");
const timeoutMs = Number(timeoutText ?? 60000);

const client = spawn("tmux", ["-S", socket, "-C", "attach", "-t", target], {
  stdio: ["pipe", "pipe", "inherit"],
});
// Each command's answer comes back between %begin and %end (or %error).
const waiting = [];
let pending = "";
let block;
client.stdout.setEncoding("utf8");
client.stdout.on("data", (chunk) => {
  pending += chunk;
  let cut;
  while ((cut = pending.indexOf("\n")) >= 0) {
    const line = pending.slice(0, cut);
    pending = pending.slice(cut + 1);
    if (block) {
      if (line.startsWith("%end") || line.startsWith("%error")) {
        waiting.shift()?.(block.join("\n"));
        block = undefined;
      } else {
        block.push(line);
      }
    } else if (line.startsWith("%begin")) {
      block = [];
    }
  }
});
const answer = () => new Promise((resolve) => waiting.push(resolve));
const command = (text) => {
  const answered = answer();
  client.stdin.write(`${text}\n`);
  return answered;
};

await answer(); // the attach itself
await command("refresh-client -f no-output");
const start = performance.now();
await command(`send-keys -t ${target} Enter`);
let screen = "";
for (;;) {
  const tick = performance.now();
  screen = await command(`capture-pane -p -t ${target}`);
  if (ready.test(screen)) break;
  if (tick - start > timeoutMs) {
    console.error(`pi_ready_probe: no match for /${pattern}/ after ${timeoutMs} ms; the screen:\n${screen}`);
    client.kill();
    process.exit(1);
  }
  await sleep(Math.max(0, 10 - (performance.now() - tick)));
}
const elapsed = performance.now() - start;
client.stdin.end();
client.kill();
console.log(elapsed.toFixed(0));
