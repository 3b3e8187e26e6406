// The records that cross the command boundary, as the back-end writes and reads them.

export type Provider = 'gemini' | 'groq' | 'openrouter' | 'openai' | 'anthropic' | 'deepseek' | 'xai';
export type CostMode = 'unknown' | 'free_account' | 'paid';
export type RoutingMode = 'free_only' | 'balanced' | 'quality';

/** One stored API-key connection; the key itself never leaves the credential store. */
export interface Slot {
  id: string;
  provider: Provider;
  nickname: string;
  masked: string;
  models: string[];
  costMode: CostMode;
  quotaGroup: string;
  catalogAt: number;
  creditBalance: number | null;
  visionModels: string[];
  freeModels: string[];
  creditLabel: string;
  creditKnown: boolean;
  status: string;
  retryAt: number | null;
  ordinal: number;
}

export interface Policy {
  mode: RoutingMode;
}

export interface Turn {
  role: 'user' | 'assistant';
  text: string;
}

export interface Attachment {
  name: string;
  kind: 'image' | 'text';
  /** The text itself, or the base64 of a PNG without the data-URL prefix. */
  content: string;
  /** The size of the chosen file. */
  bytes: number;
}

/** A file another program dropped on the panel, as the back-end read it: its bytes in base64. */
export interface DroppedFile {
  name: string;
  type: string;
  size: number;
  content: string;
}

export type Tool =
  | 'desktop'
  | 'project'
  | 'image'
  | 'bot'
  | 'publish'
  | 'memory'
  | 'browser'
  | 'powershell'
  | 'cursor'
  | 'github'
  | 'oauth';

export interface Method {
  tool: Tool;
  title: string;
  benefit: string;
  tradeoff: string;
  prompt: string;
  script?: string;
  /** Prepared values for the bot and publishing forms. */
  draft?: Record<string, string>;
}

/** A desktop or project action; the approval card reads `kind` and the member describing the step. */
export interface Action {
  kind: string;
  [member: string]: unknown;
}

export interface Proposal {
  id: string;
  taskId: string;
  revision: number;
  summary: string;
  action: Action;
}

export interface TurnResult {
  workflow: { choices: Method[]; next: Method | null; after: Method | null } | null;
  kind: 'answer' | 'blocked' | 'proposal' | 'done';
  text: string;
  proposal: Proposal | null;
  /** Set only on results the page makes itself after an image step. */
  image?: string;
  filePath?: string;
}

export interface RouteCandidate {
  slotId: string;
  provider: Provider;
  ordinal: number;
  model: string;
  free: boolean;
  reason: string;
}

export interface Memory {
  notes: string;
  enabled: boolean;
}

export interface ProgressPayload {
  taskId: string;
  step: number;
  phase: 'observing' | 'thinking' | 'acting' | 'approval';
  text: string;
  model: string;
}

export interface RoutePayload {
  taskId: string;
  provider: Provider;
  ordinal: number;
  model: string;
  attempt: number;
  reason: string;
}

export interface Release {
  update: boolean;
  [member: string]: unknown;
}

export interface GeneratedImage {
  path: string;
  dataUrl: string;
  /** The cost the provider reported, a number, or null when it reported none. */
  cost: unknown;
  model: string;
}

export interface ToolRequest {
  kind: string;
  operation?: string;
  script?: string;
  profile?: string;
  url?: string;
  cwd?: string;
  message?: string;
  reviewed: boolean;
}

export interface ToolResult {
  summary: string;
  output: string;
  exitCode: number | null;
}

export interface ToolState {
  name: string;
  installed: boolean;
  loginNeeded: boolean;
}

export interface SavedChat {
  chat: { id: string; title: string };
  messages: Turn[];
  memory: string;
  others: { id: string; title: string }[];
}
