// Audio thread: collects the first input channel into blocks and posts each
// to the receiver's Worker through the port it was handed, so that neither
// the receiver nor the page's main thread runs here.
const BLOCK = 2048;

class CaptureProcessor extends AudioWorkletProcessor {
  constructor() {
    super();
    this.block = new Float32Array(BLOCK);
    this.filled = 0;
    this.worker = null;
    this.port.onmessage = (event) => {
      this.worker = event.data;
    };
  }

  process(inputs) {
    const channel = inputs[0]?.[0];
    if (channel && this.worker) {
      for (let done = 0; done < channel.length; ) {
        const take = Math.min(channel.length - done, BLOCK - this.filled);
        this.block.set(channel.subarray(done, done + take), this.filled);
        this.filled += take;
        done += take;
        if (this.filled === BLOCK) this.flush();
      }
    }
    return true;
  }

  flush() {
    this.worker.postMessage(this.block, [this.block.buffer]);
    this.block = new Float32Array(BLOCK);
    this.filled = 0;
  }
}

registerProcessor("qel-capture", CaptureProcessor);
