// happy-dom has no Web Audio, so the engine's tests hand it this recording stand-in. It keeps
// what the engine asked of each oscillator and gain; the real synthesis is checked in Chromium.

export type Automation = [method: string, value: number, time: number];

export class FakeParam {
  readonly automation: Automation[] = [];
  setValueAtTime(value: number, time: number) {
    this.automation.push(['set', value, time]);
    return this;
  }
  linearRampToValueAtTime(value: number, time: number) {
    this.automation.push(['linear', value, time]);
    return this;
  }
  exponentialRampToValueAtTime(value: number, time: number) {
    if (value <= 0) throw new RangeError('an exponential ramp needs a positive target');
    this.automation.push(['exponential', value, time]);
    return this;
  }
}

class FakeNode {
  readonly connections: unknown[] = [];
  disconnected = false;
  connect(node: unknown) {
    this.connections.push(node);
    return node;
  }
  disconnect() {
    this.disconnected = true;
  }
}

export class FakeGain extends FakeNode {
  readonly gain = new FakeParam();
}

export class FakeOscillator extends FakeNode {
  type = 'square';
  readonly frequency = new FakeParam();
  startedAt?: number;
  stoppedAt?: number;
  onended: (() => void) | null = null;
  start(time: number) {
    this.startedAt = time;
  }
  stop(time: number) {
    this.stoppedAt = time;
  }
}

export class FakeAudioContext {
  currentTime = 0;
  readonly destination = { kind: 'destination' };
  readonly oscillators: FakeOscillator[] = [];
  readonly gains: FakeGain[] = [];
  resumes = 0;
  resume() {
    this.resumes += 1;
    return Promise.resolve();
  }
  createOscillator() {
    const oscillator = new FakeOscillator();
    this.oscillators.push(oscillator);
    return oscillator;
  }
  createGain() {
    const gain = new FakeGain();
    this.gains.push(gain);
    return gain;
  }
  /** The oscillators with the gain node each one feeds. */
  voices() {
    return this.oscillators.map((oscillator) => ({ oscillator, gain: oscillator.connections[0] as FakeGain }));
  }
}
