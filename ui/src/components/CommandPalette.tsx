import { Command } from "cmdk";
import type { CommandList } from "../shell/types";

interface Props {
  open: boolean;
  commands: CommandList | undefined;
  onOpenChange: (open: boolean) => void;
  onRun: (token: string) => void;
}

/** The command palette: every saved perspective, then every enabled screen. */
export function CommandPalette({ open, commands, onOpenChange, onRun }: Props) {
  return (
    <Command.Dialog
      open={open}
      onOpenChange={onOpenChange}
      label="Command palette"
      className="palette"
      overlayClassName="palette-overlay"
      contentClassName="palette-content"
    >
      <Command.Input className="palette-input" placeholder="Go to a screen or perspective…" autoFocus />
      <Command.List className="palette-list">
        <Command.Empty className="palette-empty">Nothing matches.</Command.Empty>
        {(commands?.groups ?? []).map((group) => (
          <Command.Group key={group.name} heading={group.name} className="palette-group">
            {group.items.map((item) => (
              <Command.Item
                key={item.token}
                value={`${group.name} ${item.label} ${item.token}`}
                className="palette-item"
                onSelect={() => {
                  onOpenChange(false);
                  onRun(item.token);
                }}
              >
                {item.label}
              </Command.Item>
            ))}
          </Command.Group>
        ))}
      </Command.List>
    </Command.Dialog>
  );
}
