import { createContext, useCallback, useContext, type ReactNode } from "react";
import type { Bridge } from "../bridge/bridge";
import type { LayoutIntent } from "../shell/useLayout";
import { useLive } from "../shell/useLive";
import type { PlannerSettings } from "./types";

/**
 * What the planner pages need from the frame: the bridge, the layout intents (openDetail,
 * openDetailBeside, openView, ...) and the status line where the core's refusals are shown.
 */
export interface PlannerEnv {
  bridge: Bridge;
  intent: LayoutIntent;
  notify: (message: string) => void;
}

const Env = createContext<PlannerEnv | null>(null);

export function PlannerProvider({ value, children }: { value: PlannerEnv; children: ReactNode }) {
  return <Env.Provider value={value}>{children}</Env.Provider>;
}

/** The planner environment, or null outside a PlannerProvider (the screens then draw nothing). */
export function usePlannerEnv(): PlannerEnv | null {
  return useContext(Env);
}

export function usePlanner(): PlannerEnv {
  const env = useContext(Env);
  if (!env) throw new Error("planner pages need a PlannerProvider");
  return env;
}

/**
 * Sends one planner call; a refusal is shown on the status line as the core wrote it and the
 * promise answers undefined. Callers that show the refusal themselves use bridge.call directly.
 */
export function useSend() {
  const { bridge, notify } = usePlanner();
  return useCallback(
    async <T = unknown,>(name: string, args: Record<string, unknown>): Promise<T | undefined> => {
      try {
        return await bridge.call<T>(name, args);
      } catch (e) {
        notify(e instanceof Error ? e.message : String(e));
        return undefined;
      }
    },
    [bridge, notify],
  );
}

// Until the core's answer arrives, depth features stay off (keys that need them do nothing) and
// the screens stay on.
const SETTINGS_BEFORE_ANSWER: PlannerSettings = {
  depthImportance: false,
  depthSkipReasons: false,
  depthTimeEstimates: false,
  depthReviewMode: false,
  depthProjectStatus: false,
  depthProjectPurpose: false,
  depthCategoryPurpose: false,
  featureGoals: true,
  featureCategories: true,
  featurePeople: true,
  featureExperiments: true,
};

export function usePlannerSettings(): PlannerSettings {
  const { bridge } = usePlanner();
  return useLive<PlannerSettings>(bridge, "planner.settings").value ?? SETTINGS_BEFORE_ANSWER;
}

/** The device's local date, `days` from today, as YYYY-MM-DD (the pickers' Today/Tomorrow). */
export function localDate(days = 0, now = new Date()): string {
  const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() + days);
  const mm = String(d.getMonth() + 1).padStart(2, "0");
  const dd = String(d.getDate()).padStart(2, "0");
  return `${d.getFullYear()}-${mm}-${dd}`;
}

export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}
