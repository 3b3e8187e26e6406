import { NotBuilt } from '../lib/controls';

/** Where the creation tools go below the Results tab's toggle. */
export function CreationSlot() {
  return <NotBuilt what="The creation screen" inline />;
}
