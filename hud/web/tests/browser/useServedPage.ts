// The one set-up every page browser test file shares: one built and served
// page with its Chromium for the whole file, stopped after its last test.

import { afterAll, beforeAll } from "vitest";
import { ServedPage } from "./servedPage";

/** Building the page and starting Chromium is slow on a shared machine. */
const kStartMs = 120_000;

/** Registers the file's start and stop hooks; answers the page to open from tests. */
export function useServedPage(): ServedPage {
  const served = new ServedPage();
  beforeAll(() => served.start(), kStartMs);
  afterAll(() => served.stop());
  return served;
}
