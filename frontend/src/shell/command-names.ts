// Written by tools/command_contract.mjs from src/app/commands.json: edit that file, not this one.
// Rewrite it with `npm run commands`; a test fails while it differs from what the file says.

/** What a command that takes no keys is sent. */
export type NoArguments = Record<string, never>;

/** The keys each back-end command decodes; a key marked `?` may be left out or sent as null. */
export interface CommandArguments {
  account_disconnect: NoArguments;
  account_poll: {
    deviceCode: string;
  };
  account_start: NoArguments;
  account_status: NoArguments;
  app_open_link: {
    url: string;
  };
  app_open_update: NoArguments;
  app_release: NoArguments;
  approve_action: {
    id: string;
  };
  ask: {
    taskId: string;
    text: string;
    connectionId: string;
    model: string;
    screen: boolean;
    attachment?: object | null;
    history?: object | null;
    project?: boolean | null;
    autoRoute?: boolean | null;
    diagnostic?: boolean | null;
  };
  autostart_get: NoArguments;
  autostart_set: {
    enabled: boolean;
  };
  browser_engines: NoArguments;
  browser_profiles: NoArguments;
  chat_delete: {
    id: string;
  };
  chat_load: {
    id?: string | null;
  };
  chat_save: {
    id: string;
    title: string;
    messages: unknown;
  };
  check_social_target: {
    id: string;
    target: string;
  };
  chrome_profiles: NoArguments;
  configure_bot: {
    id: string;
    name: string;
    description: string;
  };
  configure_connection: {
    id: string;
    costMode: string;
    quotaGroup: string;
  };
  connect_key: {
    key: string;
    nickname: string;
  };
  connect_oauth: {
    provider: string;
  };
  connect_social: {
    service: string;
    token: string;
  };
  continue_desktop: {
    id: string;
  };
  cursor_position: NoArguments;
  desktop_options: {
    connectionId: string;
  };
  desktop_preview: NoArguments;
  diagnostic_report: NoArguments;
  disconnect_oauth: {
    provider: string;
  };
  disconnect_social: {
    id: string;
  };
  discover_bot_chats: {
    id: string;
  };
  exit_app: NoArguments;
  export_bot: {
    id: string;
    config: object;
  };
  forget_page_storage: {
    kept: object;
  };
  generate_image: {
    taskId?: string | null;
    connectionId: string;
    model: string;
    prompt: string;
  };
  get_memory: NoArguments;
  get_routing_policy: NoArguments;
  held_page_storage: NoArguments;
  image_models: {
    connectionId: string;
  };
  inspect_oauth: {
    provider: string;
  };
  list_connections: NoArguments;
  oauth_connections: NoArguments;
  open_setup_link: {
    topic: string;
  };
  open_social_website: {
    provider: string;
    profile: string;
  };
  page_storage_written_back: NoArguments;
  publish_x: {
    text: string;
    account: string;
    reviewed: boolean;
  };
  read_dropped_file: NoArguments;
  recheck_connection: {
    id: string;
  };
  remember_look: {
    look: object;
  };
  remove_connection: {
    id: string;
  };
  resize_panel: {
    open: boolean;
    chat: boolean;
    height?: number | null;
  };
  routing_preview: {
    text: string;
    vision: boolean;
    project: boolean;
  };
  run_workbench: {
    request: object;
  };
  save_memory: {
    notes: string;
    enabled: boolean;
  };
  set_bot_photo: {
    id: string;
    imagePath: string;
  };
  set_desktop_enabled: {
    enabled: boolean;
  };
  set_routing_policy: {
    policy: object;
  };
  social_accounts: NoArguments;
  social_publish: {
    id: string;
    target: string;
    text: string;
    imagePath?: string | null;
  };
  social_signin_ready: NoArguments;
  start_desktop: {
    taskId: string;
    text: string;
    connectionId: string;
    model: string;
    approved: boolean;
    autoRoute?: boolean | null;
    browser?: string | null;
    profileId?: string | null;
  };
  stop_all: NoArguments;
  stop_shortcut_available: NoArguments;
  tool_availability: NoArguments;
}

export type CommandName = keyof CommandArguments;

export const COMMAND_NAMES: readonly CommandName[] = [
  'account_disconnect',
  'account_poll',
  'account_start',
  'account_status',
  'app_open_link',
  'app_open_update',
  'app_release',
  'approve_action',
  'ask',
  'autostart_get',
  'autostart_set',
  'browser_engines',
  'browser_profiles',
  'chat_delete',
  'chat_load',
  'chat_save',
  'check_social_target',
  'chrome_profiles',
  'configure_bot',
  'configure_connection',
  'connect_key',
  'connect_oauth',
  'connect_social',
  'continue_desktop',
  'cursor_position',
  'desktop_options',
  'desktop_preview',
  'diagnostic_report',
  'disconnect_oauth',
  'disconnect_social',
  'discover_bot_chats',
  'exit_app',
  'export_bot',
  'forget_page_storage',
  'generate_image',
  'get_memory',
  'get_routing_policy',
  'held_page_storage',
  'image_models',
  'inspect_oauth',
  'list_connections',
  'oauth_connections',
  'open_setup_link',
  'open_social_website',
  'page_storage_written_back',
  'publish_x',
  'read_dropped_file',
  'recheck_connection',
  'remember_look',
  'remove_connection',
  'resize_panel',
  'routing_preview',
  'run_workbench',
  'save_memory',
  'set_bot_photo',
  'set_desktop_enabled',
  'set_routing_policy',
  'social_accounts',
  'social_publish',
  'social_signin_ready',
  'start_desktop',
  'stop_all',
  'stop_shortcut_available',
  'tool_availability',
];
