// Calls of back-end commands that tsc must refuse, each on a line ending in `// refused`, beside
// calls it must let through. The type check of the tree leaves this file out: the page test runs
// tsc on it and compares the lines it refuses with the marked ones.
import { command } from '../../src/shell/commands';

// The wrapper as it went wrong: a text sent for a Bool.
export const autostartSet = (enabled: 'yes' | 'no') => command<boolean>('autostart_set', { enabled }); // refused
export const autostartSetRight = (enabled: boolean) => command<boolean>('autostart_set', { enabled });

export function calls(text: string, count: number) {
  return [
    command('autostart_set', { enabled: 1 }), // refused
    command('autostart_set', {}), // refused
    command('autostart_set'), // refused
    command('autostart_set', { enabled: true, extra: text }), // refused
    command('autostart_sett', { enabled: true }), // refused
    command('resize_panel', { open: true, chat: false, height: String(count) }), // refused
    command('resize_panel', { open: true, chat: false, height: count }),
    command('resize_panel', { open: true, chat: false, height: null }),
    command('resize_panel', { open: true, chat: false }),
    command('set_routing_policy', { policy: text }), // refused
    command('set_routing_policy', { policy: { mode: text } }),
    command('chat_load', { id: count }), // refused
    command('chat_load', { id: text }),
    command('chat_load'),
    command('chat_save', { id: text, title: text }), // refused
    command('chat_save', { id: text, title: text, messages: [] }),
    command('list_connections', { id: text }), // refused
    command('list_connections'),
  ];
}
