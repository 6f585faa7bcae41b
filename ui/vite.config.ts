import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The pages are served from the program's own scheme (app://ui/), so every address is relative.
export default defineConfig({
  base: "./",
  plugins: [react()],
  server: { port: 5274, strictPort: true },
  build: { target: "es2022", sourcemap: false, chunkSizeWarningLimit: 2048 },
  // testTimeout stays above the waits' own limit (src/test/setup.ts), so a failed wait reports
  // what it was waiting for.
  test: { environment: "jsdom", globals: true, setupFiles: ["./src/test/setup.ts"], testTimeout: 30_000 },
});
