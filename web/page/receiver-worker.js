// Listens to the captured audio off the audio thread: blocks arrive on the
// port handed over by the page, the receiver's events and its own timing go
// back to the page.
import { load } from "../src/index.js";

const qelReady = load();
let receiver = null;
let fedSamples = 0;
let busyMs = 0;

self.onmessage = async ({ data: { mode, rate, capture } }) => {
  try {
    const qel = await qelReady;
    receiver = new qel.Receiver({ mode, rate });
    capture.onmessage = ({ data: block }) => hear(block, rate);
    self.postMessage({ type: "ready", version: qel.version });
  } catch (error) {
    self.postMessage({ type: "error", message: error.message });
  }
};

function hear(block, rate) {
  const begin = performance.now();
  const events = receiver.feed(block);
  busyMs += performance.now() - begin;
  fedSamples += block.length;
  self.postMessage({ type: "progress", events, seconds: fedSamples / rate, busyMs });
}
