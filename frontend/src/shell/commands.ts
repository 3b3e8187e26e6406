import { routeCandidatesOf, slotsOf, textsOf, toolStatesOf } from './answers';
import type { CommandArguments, CommandName } from './command-names';
import { invoke, isNative, listen, type Unlisten } from './core';
import { awaited, releaseAwaited } from './awaited';
import type {
  Attachment,
  CostMode,
  DroppedFile,
  GeneratedImage,
  Memory,
  Policy,
  ProgressPayload,
  Proposal,
  Release,
  RoutePayload,
  SavedChat,
  Slot,
  ToolRequest,
  ToolResult,
  ToolState,
  Turn,
  TurnResult,
} from './types';

// One typed function per back-end command. In the browser preview there is no back-end: the calls
// the interface makes before the user can act answer here, a few refuse with a sentence the page
// shows, and the rest are still attempted and fail with this layer's own error.

export const PREVIEW_CONNECT_KEY =
  'Real API keys are accepted only in the installed desktop app. This preview never stores keys.';
export const PREVIEW_ASK = 'Connect a model in the desktop app to run a real task.';
export const PREVIEW_DESKTOP_CONTROL = 'Desktop control requires the installed Windows app.';

/**
 * A call of a back-end command: its name, then what commands.json says it decodes, so that tsc
 * refuses a key of the wrong kind, a missing one or one the command does not read. The arguments
 * may be left out where every key is optional.
 */
export type CommandCall = {
  [Name in CommandName]: Record<never, never> extends CommandArguments[Name]
    ? [name: Name, args?: CommandArguments[Name]]
    : [name: Name, args: CommandArguments[Name]];
}[CommandName];

export function command<Result>(...[name, args]: CommandCall): Promise<Result> {
  return invoke<Result>(name, args ?? {});
}

/** A request a person started and waits for, counted while it is on its way (awaited.ts). */
function awaitedCommand<Result>(...call: CommandCall): Promise<Result> {
  return awaited(command<Result>(...call));
}

/** In the preview: answers with `value` without reaching for a shell. */
function orPreview<Result>(value: Result, call: () => Promise<Result>): Promise<Result> {
  return isNative ? call() : Promise.resolve(value);
}

/** In the preview: refuses with the sentence `text`, as the back-end refuses. */
function refusedInPreview<Result>(text: string, call: () => Promise<Result>): Promise<Result> {
  return isNative ? call() : Promise.reject(text);
}

// Connections and routing.

// The connection lists are read entry by entry (answers.ts): an odd entry is skipped, not shown.
const slots = (answer: Promise<unknown>): Promise<Slot[]> => answer.then(slotsOf);

export const listConnections = () => orPreview<Slot[]>([], () => slots(command('list_connections')));
export const connectKey = (key: string, nickname: string) =>
  refusedInPreview(PREVIEW_CONNECT_KEY, () => slots(command('connect_key', { key, nickname })));
export const removeConnection = (id: string) => slots(command('remove_connection', { id }));
export const recheckConnection = (id: string) => slots(command('recheck_connection', { id }));
export const configureConnection = (id: string, costMode: CostMode, quotaGroup: string) =>
  slots(command('configure_connection', { id, costMode, quotaGroup }));
export const getRoutingPolicy = () => command<Policy>('get_routing_policy');
export const setRoutingPolicy = (policy: Policy) => command<Policy>('set_routing_policy', { policy });
export const routingPreview = (text: string, vision: boolean, project = false) =>
  command<unknown>('routing_preview', { text, vision, project }).then(routeCandidatesOf);
/** The safe diagnostic report, as JSON text. */
export const diagnosticReport = () => command<string>('diagnostic_report');

// Requests.

export interface AskRequest {
  taskId: string;
  text: string;
  connectionId: string;
  model: string;
  attachment?: Attachment | null;
  history?: Turn[];
  project?: boolean;
  autoRoute?: boolean;
  diagnostic?: boolean;
}

export function ask(request: AskRequest): Promise<TurnResult> {
  return refusedInPreview(PREVIEW_ASK, () =>
    awaitedCommand<TurnResult>('ask', {
      taskId: request.taskId,
      text: request.text,
      connectionId: request.connectionId,
      model: request.model,
      // The legacy screenshot request is refused by the back-end; screens go through desktop tasks.
      screen: false,
      attachment: request.attachment ?? null,
      history: request.history ?? [],
      project: request.project ?? false,
      autoRoute: request.autoRoute ?? false,
      diagnostic: request.diagnostic ?? false,
    }),
  );
}

export const approveAction = (proposal: Pick<Proposal, 'id'>) =>
  awaitedCommand<string>('approve_action', { id: proposal.id });

export interface DesktopRequest {
  taskId: string;
  text: string;
  connectionId: string;
  model: string;
  autoRoute?: boolean;
  browser?: 'mine' | 'chrome' | 'edge';
  profileId?: string;
}

export function startDesktop(request: DesktopRequest): Promise<TurnResult> {
  return awaitedCommand<TurnResult>('start_desktop', {
    taskId: request.taskId,
    text: request.text,
    connectionId: request.connectionId,
    model: request.model,
    approved: true,
    autoRoute: request.autoRoute ?? false,
    // Left out, not null, when no browser was chosen: the undefined members are dropped on sending.
    browser: request.browser,
    profileId: request.profileId,
  });
}

export const continueDesktop = (id: string) => awaitedCommand<TurnResult>('continue_desktop', { id });
export const desktopOptions = (connectionId: string) => command<Slot>('desktop_options', { connectionId });
export const desktopPreview = () => command<string>('desktop_preview');
export const setDesktopEnabled = (enabled: boolean) =>
  refusedInPreview(PREVIEW_DESKTOP_CONTROL, () => command<boolean>('set_desktop_enabled', { enabled }));
export const browserEngines = () => command<('edge' | 'chrome')[]>('browser_engines');

// The application and its window.

export const stopAll = () => {
  releaseAwaited();
  return orPreview<void>(undefined, () => command('stop_all'));
};
export const exitApp = () => orPreview<void>(undefined, () => command('exit_app'));
/**
 * Holds what the page keeps, then drops the web engine's storage files whole; the page writes it back
 * (storage.ts) once its copy of the storage shows the drop. The preview has no program to hold
 * anything and empties its storage itself, so that the page's copy shows the drop at once.
 */
export const forgetPageStorage = (kept: Record<string, string>) =>
  isNative ? command<void>('forget_page_storage', { kept }) : Promise.resolve(clearPreviewStorage());

function clearPreviewStorage(): void {
  try {
    localStorage.clear();
  } catch {
    // A storage that cannot be touched holds nothing to wait for.
  }
}
/** At start: what the program held through a drop a killed run never finished, or null; the storage is dropped again first. */
export const heldPageStorage = () => orPreview<unknown>(null, () => command<unknown>('held_page_storage'));
/** The held entries are written back: the program lets them go once the engine has them on disk. */
export const pageStorageWrittenBack = () => orPreview(true, () => command<boolean>('page_storage_written_back'));
export const stopShortcutAvailable = () => orPreview(true, () => command<boolean>('stop_shortcut_available'));

/** The height sent for a measured dock height: whole pixels rounded up plus 2, or null when there is none. */
export function panelHeight(measured: number | null | undefined): number | null {
  if (measured === null || measured === undefined || !Number.isFinite(measured) || measured <= 0) return null;
  return Math.ceil(measured) + 2;
}

/** The look the program paints the window in and serves the entry page in at the next start. */
export interface ShellLook {
  theme: string;
  background: string;
  reducedMotion: boolean;
  mood: string;
  caption: string;
}
export const rememberLook = (look: ShellLook) => orPreview<void>(undefined, () => command('remember_look', { look }));

export const resizePanel = (open: boolean, chat = false, measuredHeight?: number | null) =>
  orPreview<void>(undefined, () => command('resize_panel', { open, chat, height: panelHeight(measuredHeight) }));

export const appRelease = () => command<Release>('app_release');
export const appOpenUpdate = () => command<void>('app_open_update');
export const appOpenLink = (url: string) => command<void>('app_open_link', { url });
export const autostartGet = () => command<boolean>('autostart_get');
export const autostartSet = (enabled: boolean) => command<boolean>('autostart_set', { enabled });
export const cursorPosition = () => command<{ x: number; y: number } | null>('cursor_position');
/** The file of the drop from another program that just came (the drop names it, never the page). */
export const readDroppedFile = () => command<DroppedFile>('read_dropped_file');

// Memory, chats and the account.

export const getMemory = () => command<Memory>('get_memory');
export const saveMemory = (notes: string, enabled: boolean) => command<Memory>('save_memory', { notes, enabled });
export const chatLoad = (id?: string) => command<SavedChat>('chat_load', { id });
export const chatSave = (id: string, title: string, messages: Turn[]) => command<void>('chat_save', { id, title, messages });
export const chatDelete = (id: string) => command<void>('chat_delete', { id });
export const accountStart = () => command<unknown>('account_start');
export const accountPoll = (deviceCode: string) => command<unknown>('account_poll', { deviceCode });
export const accountDisconnect = () => command<void>('account_disconnect');
// Whether a device token is stored: answered locally, without the network and without the token.
export const accountStatus = () => command<{ paired: boolean }>('account_status');

// Tools, images and bots.

export const toolAvailability = (): Promise<ToolState[]> => command<unknown>('tool_availability').then(toolStatesOf);
export const runWorkbench = (request: ToolRequest) => awaitedCommand<ToolResult>('run_workbench', { request });
export const imageModels = (connectionId: string): Promise<string[]> => command<unknown>('image_models', { connectionId }).then(textsOf);
export const generateImage = (connectionId: string, model: string, prompt: string, taskId?: string) =>
  awaitedCommand<GeneratedImage>('generate_image', { connectionId, model, prompt, taskId });
export const socialAccounts = () => command<unknown[]>('social_accounts');
export const connectSocial = (service: 'telegram' | 'bale', token: string) =>
  command<unknown>('connect_social', { service, token });
export const disconnectSocial = (id: string) => command<unknown>('disconnect_social', { id });
export const openSetupLink = (topic: string) => command<void>('open_setup_link', { topic });
export const configureBot = (id: string, name: string, description: string) =>
  command<unknown>('configure_bot', { id, name, description });
export const setBotPhoto = (id: string, imagePath: string) => command<unknown>('set_bot_photo', { id, imagePath });
export const discoverBotChats = (id: string) => command<unknown>('discover_bot_chats', { id });
export const checkSocialTarget = (id: string, target: string) => command<unknown>('check_social_target', { id, target });
export const exportBot = (id: string, config: Record<string, unknown>) => command<unknown>('export_bot', { id, config });
export const socialPublish = (id: string, target: string, text: string, imagePath: string | null) =>
  command<unknown>('social_publish', { id, target, text, imagePath });

// Events. In the preview none ever fires and the unsubscribe function does nothing.

const nothingToUndo: Unlisten = () => {};

function listenIfNative<Payload>(event: string, handler: (payload: Payload) => void): Promise<Unlisten> {
  if (!isNative) return Promise.resolve(nothingToUndo);
  return listen<Payload>(event, (message) => handler(message.payload));
}

/** Everything was stopped by the stop shortcut; the handler gets the whole event (its payload is null). */
export function onStopped(handler: (event: { event: string; payload: null }) => void): Promise<Unlisten> {
  if (!isNative) return Promise.resolve(nothingToUndo);
  return listen<null>('dorv-stopped', (message) => handler({ event: message.event, payload: null }));
}

export const onProgress = (handler: (payload: ProgressPayload) => void) =>
  listenIfNative<ProgressPayload>('dorv-progress', handler);
export const onRoute = (handler: (payload: RoutePayload) => void) => listenIfNative<RoutePayload>('dorv-route', handler);
/** Whether anybody can see the window, each time that changes (another workspace, covered, minimised). */
export const onWindowSeen = (handler: (seen: boolean) => void) => listenIfNative<boolean>('dorv-window-seen', handler);
/** Whether anybody can see the window now; in the preview, the browser's tab says (document.hidden). */
export const windowOnScreen = () => orPreview(true, () => invoke<boolean>('shell:window.on_screen'));
