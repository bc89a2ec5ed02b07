import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SliderModel, kSliderHoldMs, kSliderSendIntervalMs } from "../src/widgets/sliderModel";

let sent: number[];
let model: SliderModel;

beforeEach(() => {
  vi.useFakeTimers();
  sent = [];
  model = new SliderModel((v) => sent.push(v));
});
afterEach(() => {
  model.dispose();
  vi.useRealTimers();
});

describe("slider behaviour", () => {
  it("sends the first change at once, then at most one value per 120 ms", () => {
    model.change(10);
    expect(sent).toEqual([10]);
    // Changes inside the interval wait; the latest goes out when it has passed.
    vi.advanceTimersByTime(40);
    model.change(20);
    vi.advanceTimersByTime(40);
    model.change(30);
    expect(sent).toEqual([10]);
    vi.advanceTimersByTime(kSliderSendIntervalMs - 80);
    expect(sent).toEqual([10, 30]);
    // A change long after the last send goes out at once again.
    vi.advanceTimersByTime(500);
    model.change(35);
    expect(sent).toEqual([10, 30, 35]);
    expect(model.displayed(50)).toBe(35);
  });

  it("sends the final value on commit and holds it until the store has it or 1500 ms pass", () => {
    model.change(10);
    vi.advanceTimersByTime(10);
    model.change(42);
    model.commit();
    // The pending trailing send is replaced by the final value, once.
    expect(sent).toEqual([10, 42]);
    // The store still says 100: the committed value is shown.
    expect(model.displayed(100)).toBe(42);
    vi.advanceTimersByTime(kSliderHoldMs - 1);
    expect(model.displayed(100)).toBe(42);
    vi.advanceTimersByTime(1);
    expect(model.displayed(100)).toBe(100);
    expect(sent).toEqual([10, 42]);
  });

  it("shows the store again as soon as it reports the committed value", () => {
    model.change(70);
    model.commit();
    expect(model.displayed(70)).toBe(70);
    // A later store value is shown at once after that.
    expect(model.displayed(71)).toBe(70);
  });

  it("does not send the final value twice and a commit without change sends nothing", () => {
    model.commit();
    expect(sent).toEqual([]);
    model.change(5);
    model.commit(); // key up after one arrow press
    expect(sent).toEqual([5]);
  });

  it("set sends at once and holds the same way", () => {
    model.set(100);
    expect(sent).toEqual([100]);
    expect(model.displayed(60)).toBe(100);
    vi.advanceTimersByTime(kSliderHoldMs);
    expect(model.displayed(60)).toBe(60);
  });
});
