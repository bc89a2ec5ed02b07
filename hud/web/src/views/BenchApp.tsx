// The bench view module: a developer's test stand for the window primitives,
// the hotkey and keyboard input, the attach tracker and the pipe client. Its
// texts are fixed zh-TW; it has no catalogue.

import { render } from "preact";
import { useEffect, useRef } from "preact/hooks";
import { BenchModel, type FrameFeed } from "../bench/benchModel";
import { documentMetrics, ViewportCheck } from "../bench/viewportCheck";
import { host } from "../runtime/host";
import { documentRuntimeDeps, startIntake } from "../runtime/hudRuntime";
import { AttachPanel } from "./bench/AttachPanel";
import { InputPanel } from "./bench/InputPanel";
import { OpacitySwatches } from "./bench/OpacitySwatches";
import { PipePanel } from "./bench/PipePanel";
import { WindowPanel } from "./bench/WindowPanel";

/** The page's frame intake, feeding the bench's frame list. */
export const documentFrameFeed: FrameFeed = (onFrame, onReset) => {
  const { intake } = startIntake({ ...documentRuntimeDeps(), onFrame, onReset });
  return () => intake.stop();
};

export interface BenchAppProps {
  model: BenchModel;
  viewport: ViewportCheck;
  feed: FrameFeed;
}

export function BenchApp({ model, viewport, feed }: BenchAppProps) {
  const main = useRef<HTMLElement>(null);
  useEffect(() => {
    const stopModel = model.start(feed);
    const stopViewport = viewport.start(() => [
      ...(main.current?.querySelectorAll(".bench-panel") ?? []),
    ]);
    return () => {
      stopViewport();
      stopModel();
    };
  }, [model, viewport, feed]);
  return (
    <main ref={main} id="bench" class="h-screen p-3 text-foreground">
      <OpacitySwatches />
      <div class="grid h-full grid-cols-2 gap-3">
        <div class="flex min-h-0 flex-col gap-3 overflow-y-auto">
          <WindowPanel model={model} viewport={viewport.value} />
          <InputPanel model={model} />
        </div>
        <div class="flex min-h-0 flex-col gap-3 overflow-y-auto pt-20">
          <AttachPanel model={model} />
          <PipePanel model={model} />
        </div>
      </div>
    </main>
  );
}

export function mountBench(root: HTMLElement): void {
  const model = new BenchModel(host);
  const viewport = new ViewportCheck({
    host,
    metrics: documentMetrics,
    onError: (text) => model.reportError(text),
  });
  render(<BenchApp model={model} viewport={viewport} feed={documentFrameFeed} />, root);
}
