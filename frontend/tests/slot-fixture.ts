import type { Slot } from '../src/shell/types';

/** A stored connection as `list_connections` answers it, ready unless told otherwise. */
export function slotFixture(id: string, provider: Slot['provider'], costMode: Slot['costMode'] = 'unknown', status = 'ready'): Slot {
  return {
    id,
    provider,
    nickname: '',
    masked: 'gsk_…0001',
    models: ['llama-3.3-70b-versatile'],
    costMode,
    quotaGroup: '',
    catalogAt: 0,
    creditBalance: null,
    visionModels: [],
    freeModels: [],
    creditLabel: '',
    creditKnown: false,
    status,
    retryAt: null,
    ordinal: 1,
  };
}
