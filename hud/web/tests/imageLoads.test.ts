import { describe, expect, it } from "vitest";
import { ImageLoadQueue } from "../src/models/imageLoads";

describe("image load queue", () => {
  it("holds loads beyond its limit and starts them in order as slots come back", () => {
    const queue = new ImageLoadQueue(2);
    const started: string[] = [];
    const release: Record<string, () => void> = {};
    for (const name of ["a", "b", "c", "d", "e"]) {
      release[name] = queue.acquire(() => started.push(name));
    }
    expect(started).toEqual(["a", "b"]);
    // A finished load hands its slot to the oldest waiting one; releasing twice does nothing.
    release.a();
    release.a();
    expect(started).toEqual(["a", "b", "c"]);
    expect(queue.inFlight).toBe(2);
    // A waiting image that is no longer drawn gives up its turn.
    release.d();
    release.b();
    expect(started).toEqual(["a", "b", "c", "e"]);
    release.c();
    release.e();
    expect(queue.inFlight).toBe(0);
  });
});
