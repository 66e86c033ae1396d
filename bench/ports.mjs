// The WebAssembly module's side of bench/ports.py: reads a JSON list of
// {path, mode, rate} from standard input (raw float32 recordings), hears
// each through the module's Receiver in chunks of 4096 samples, and prints
// a JSON list of the texts it heard with a good check.
//
//   node bench/ports.mjs < list.json      (after bash web/build.sh)
import { readFileSync } from "node:fs";

import { load } from "../web/src/index.js";

const CHUNK = 4096;
const qel = await load();
const jobs = JSON.parse(readFileSync(0, "utf8"));
const heard = jobs.map(({ path, mode, rate }) => {
  const raw = readFileSync(path);
  const samples = new Float32Array(raw.buffer, raw.byteOffset, raw.byteLength / 4);
  const receiver = new qel.Receiver({ mode, rate });
  const events = [];
  for (let at = 0; at < samples.length; at += CHUNK) events.push(...receiver.feed(samples.subarray(at, at + CHUNK)));
  events.push(...receiver.flush());
  receiver.close();
  return events.filter((e) => e.type === "message" && e.ok).map((e) => e.text);
});
process.stdout.write(JSON.stringify(heard));
