import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';

// The drawing itself is faked: what is tried here is what the pet's place shows around it.
const started: HTMLElement[] = [];
vi.mock('../../src/pet/frame-loop', () => ({
  startPet: (container: HTMLElement) => {
    started.push(container);
    if (container.ownerDocument.body.dataset.noRenderer) container.dataset.renderError = 'true';
    return { stop: () => {}, changed: () => {} };
  },
}));
const { PetCanvas } = await import('../../src/pet/PetCanvas');

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  started.length = 0;
  delete document.body.dataset.noRenderer;
});

const initial = (host: HTMLElement) => host.querySelector('.dorv-canvas > .loading');
// A mutation observer reports after the current task's microtasks.
const observed = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));

describe("the brand initial in the pet's place", () => {
  it('stays until the first frame is drawn, then leaves the place to the pet', async () => {
    const host = document.createElement('div');
    const root = createRoot(host);
    await act(async () => root.render(<PetCanvas mood="idle" holiday="none" reducedMotion={false} dark={false} />));
    expect(initial(host)?.textContent).toBe('d.');
    await observed();
    expect(initial(host)).not.toBeNull();
    started[0].dataset.frames = '1';
    await observed();
    expect(initial(host)).toBeNull();
    act(() => root.unmount());
  });

  it('is not kept when there is no renderer, as nothing will be drawn', async () => {
    document.body.dataset.noRenderer = 'true';
    const host = document.createElement('div');
    const root = createRoot(host);
    await act(async () => root.render(<PetCanvas mood="idle" holiday="none" reducedMotion={false} dark={false} />));
    expect(initial(host)).toBeNull();
    act(() => root.unmount());
  });
});
