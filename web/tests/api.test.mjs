// Argument checks of the JavaScript layer and the receiver's stream handling.
import assert from "node:assert/strict";
import { before, test } from "node:test";

import { load } from "../src/index.js";

const TEXT = "9k3m0b7tq";
let qel;

before(async () => {
  qel = await load();
});

test("encode names the bad argument", async (t) => {
  const cases = [
    [["12345678"], /8 symbols.*exactly 9/],
    [["1234567890"], /10 symbols/],
    [["1234w6789"], /symbol "w" at position 5/],
    [["12345678 "], /symbol " " at position 9/],
    [[TEXT, { mode: "loud" }], /unknown mode "loud"/],
    [[TEXT, { rate: 32000 }], /sampling rate 32000 is not served/],
    [[TEXT, { rate: "48000" }], /sampling rate "48000" is not served/],
    [[TEXT, { mode: "nonaudible", rate: 22050 }], /nonaudible mode reaches 20050 Hz.*22050/],
    [[TEXT, { mode: "audible", rate: 11050 }], /audible mode reaches 9850 Hz.*11050/],
    [[TEXT, { mode: "custom", rate: 22050 }], /custom tones span .* outside what 22050 Hz carries/],
  ];
  for (const [args, message] of cases) {
    await t.test(JSON.stringify(args), () => assert.throws(() => qel.encode(...args), message));
  }
  assert.throws(() => qel.encode(123456789), TypeError);
});

test("encode is case-insensitive and sends the default mode and rate", () => {
  const lower = qel.encode(TEXT);
  assert.deepEqual(qel.encode(TEXT.toUpperCase()), lower);
  assert.deepEqual(qel.encode(TEXT, { mode: "audible", rate: 48000 }), lower);
});

test("receiver reports start, 18 tokens and the message, whatever the chunk sizes", () => {
  const rate = 48000;
  const stream = new Float32Array(3 * rate);
  stream.set(qel.encode(TEXT), rate / 4);
  const whole = new qel.Receiver({ rate });
  const pieces = new qel.Receiver({ rate });
  try {
    const events = whole.feed(stream);
    assert.deepEqual(
      events.map((event) => event.type),
      ["start", ...Array(18).fill("token"), "message"],
    );
    const tokens = events.filter((event) => event.type === "token");
    assert.equal(tokens.slice(0, 9).map((event) => event.symbol).join(""), TEXT);
    assert.deepEqual(tokens.map((event) => event.position), [...Array(18).keys()].map((i) => i + 1));
    // Odd chunk sizes, one of them empty: the same events.
    const sizes = [1, 0, 127, 1000, 4097];
    const chunks = [];
    for (let at = 0, i = 0; at < stream.length; at += sizes[i++ % sizes.length]) {
      chunks.push(stream.subarray(at, at + sizes[i % sizes.length]));
    }
    const heard = (list) => list.map((event) => [event.type, event.symbol ?? event.text]);
    assert.deepEqual(heard(chunks.flatMap((chunk) => pieces.feed(chunk))), heard(events));
  } finally {
    whole.close();
    pieces.close();
  }
});

test("receiver hears nothing in silence or non-finite samples, and the message after them", () => {
  const receiver = new qel.Receiver({ mode: "all", rate: 44100 });
  try {
    assert.deepEqual(receiver.feed(new Float32Array(5 * 44100)), []);
    const broken = new Float32Array(44100).fill(Number.NaN);
    broken.fill(Number.POSITIVE_INFINITY, 1000, 2000);
    assert.deepEqual(receiver.feed(broken), []);
    const events = receiver.feed(qel.encode(TEXT, { mode: "audible", rate: 44100 }));
    events.push(...receiver.feed(new Float32Array(44100)));
    assert.deepEqual(
      events.filter((event) => event.type === "message").map((event) => event.text),
      [TEXT],
    );
  } finally {
    receiver.close();
  }
});

test("receiver reset forgets a message half heard; close frees it for good", () => {
  const samples = qel.encode(TEXT, { mode: "compression" });
  const receiver = new qel.Receiver({ mode: "compression" });
  const half = samples.length / 2;
  receiver.feed(samples.subarray(0, half));
  receiver.reset();
  assert.deepEqual(
    receiver.feed(samples.subarray(half)).filter((event) => event.type === "message"),
    [],
  );
  const again = receiver.feed(samples).concat(receiver.feed(new Float32Array(48000)));
  assert.equal(again.find((event) => event.type === "message")?.text, TEXT);
  receiver.close();
  receiver.close();
  assert.throws(() => receiver.feed(samples), /closed/);
  assert.throws(() => new qel.Receiver({ mode: "audible", rate: 8000 }), /8000 is not served/);
});
