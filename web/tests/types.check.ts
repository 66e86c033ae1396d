// Compiled by tsc (web/test.sh) against the package's declarations: the uses
// of the README must type-check, the mistakes below must not.
import { load } from "../src/index.js";
import type { MessageEvent, ReceiverEvent } from "../src/index.js";

async function use(): Promise<string[]> {
  const qel = await load();
  const samples: Float32Array = qel.encode("123456789", { mode: "audible", rate: 48000 });
  qel.encode("123456789", { mode: "custom", rate: 22050, customBase: 4000, customSeparation: 1 });
  new qel.Receiver({ mode: "phone", rate: 8000 }).feed(qel.encode("123456789", { mode: "phone", rate: 8000 }));
  const receiver = new qel.Receiver({ mode: "all", rate: 44100, maxDrift: qel.MAX_DRIFT, fast: false });
  const events: ReceiverEvent[] = [...receiver.feed(samples), ...receiver.feed(new Int16Array(1)), ...receiver.flush()];
  const texts = events
    .filter((event): event is MessageEvent => event.type === "message")
    .map((message) => `${message.text} ${message.ok} ${message.confidence.toFixed(2)} ${message.mode} ${message.time}`);
  for (const event of events) {
    if (event.type === "token") texts.push(event.symbol + event.position + event.token + event.at);
    if (event.type === "start") texts.push(String(event.start));
  }
  texts.push(String(receiver.position));
  receiver.reset();
  receiver.close();
  return [...texts, qel.ALPHABET, qel.version, String(qel.MODES.custom), String(qel.SYMBOLS)];
}

async function mistakes(): Promise<void> {
  const qel = await load();
  // @ts-expect-error: not a mode
  qel.encode("123456789", { mode: "loud" });
  // @ts-expect-error: not a served rate
  qel.encode("123456789", { rate: 32000 });
  // @ts-expect-error: encoding searches no clocks
  qel.encode("123456789", { maxDrift: 0.01 });
  // @ts-expect-error: fast is true or false
  new qel.Receiver({ fast: 1 });
  // @ts-expect-error: samples, not numbers
  new qel.Receiver().feed([0, 1]);
  const [event] = new qel.Receiver().feed(new Float32Array(1));
  // @ts-expect-error: only messages carry a text
  event.text;
}

export { mistakes, use };
