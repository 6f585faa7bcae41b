import { render } from "@testing-library/react";
import type { ReactNode } from "react";
import { PlannerProvider } from "../planner/env";
import { fakeCore } from "./fakeCore";

/**
 * Renders planner pages over a fake core, with the layout intents and status-line notices
 * recorded instead of sent.
 */
export function renderPlanner(ui: ReactNode, calls: Parameters<typeof fakeCore>[0] = {}, queries: Parameters<typeof fakeCore>[1] = {}) {
  const core = fakeCore(calls, queries);
  const intents: { name: string; args: Record<string, unknown> }[] = [];
  const notices: string[] = [];
  const view = render(
    <PlannerProvider
      value={{
        bridge: core.bridge,
        intent: (name, args = {}) => intents.push({ name, args }),
        notify: (message) => notices.push(message),
      }}
    >
      {ui}
    </PlannerProvider>,
  );
  return { core, intents, notices, view };
}
