// Listens to the captured audio off the audio thread: blocks arrive on the
// port handed over by the page, the receiver's events and its own timing go
// back to the page. The page may change the mode (a new receiver, the old
// one flushed first) or stop (flushed, then closed).
import { load } from "../src/index.js";

const qelReady = load();
let receiver = null;
let rate = 0;
let fedSamples = 0;
let busyMs = 0;

const commands = {
  async start({ mode, rate: captureRate, capture }) {
    rate = captureRate;
    await listenTo(mode);
    capture.onmessage = ({ data: block }) => hear(block);
  },
  async mode({ mode }) {
    await listenTo(mode);
  },
  stop() {
    finish();
    self.postMessage({ type: "stopped" });
  },
};

self.onmessage = async ({ data }) => {
  try {
    await commands[data.type](data);
  } catch (error) {
    self.postMessage({ type: "error", message: error.message });
  }
};

async function listenTo(mode) {
  const qel = await qelReady;
  finish();
  receiver = new qel.Receiver({ mode, rate });
  self.postMessage({ type: "ready", mode, version: qel.version });
}

// The last events of the receiver that listened so far, which is then closed.
function finish() {
  if (receiver === null) return;
  report(receiver.flush());
  receiver.close();
  receiver = null;
}

function hear(block) {
  if (receiver === null) return;
  const begin = performance.now();
  const events = receiver.feed(block);
  busyMs += performance.now() - begin;
  fedSamples += block.length;
  report(events);
}

function report(events) {
  self.postMessage({ type: "progress", events, seconds: fedSamples / rate, busyMs });
}
