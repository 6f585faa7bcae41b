/** Shown when start-up cannot open any workspace (the core says why and what was kept). */
export function BlockedScreen({ title, text, reason }: { title: string; text: string; reason: string }) {
  return (
    <main className="entry" data-testid="blocked-screen" data-reason={reason}>
      <div className="entry-card" role="alert">
        <img src="./icons/logo-5.svg" alt="" width={48} height={48} />
        <h1>{title || "Brightwell cannot open your workspaces"}</h1>
        <p className="muted">{text}</p>
      </div>
    </main>
  );
}
