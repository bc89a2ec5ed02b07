// Stage mode tells tirnApp's log how images fared through the hudcache
// scheme: once per URL and outcome.

export type StageImageKind = "avatar" | "attachment";
export type StageImageOutcome = "loaded" | "failed";

export class StageImageLog {
  private readonly seen = new Set<string>();

  constructor(
    private readonly stage: boolean,
    private readonly log: (level: "info" | "warn", msg: string) => void,
  ) {}

  report(kind: StageImageKind, url: string, outcome: StageImageOutcome): void {
    if (!this.stage) return;
    const key = `${outcome} ${url}`;
    if (this.seen.has(key)) return;
    this.seen.add(key);
    this.log(outcome === "loaded" ? "info" : "warn", `stage: ${kind} ${outcome} via hudcache`);
  }
}
