import { describe, expect, it } from 'vitest';
import { firstFrame, nextFrame, type Frame, type FrameEvent } from '../../src/app/frame';

// The frame's steps as tables: a frame and an event in, the next frame out.

const start = firstFrame(false);
const docked: Frame = { ...start, panelOpen: false };
const dockChat: Frame = { ...docked, dockChatOpen: true, notice: 'Saved.' };

describe('the first frame', () => {
  it.each([true, false])('opens on the account with the panel out and the pin as stored (%s)', (pinned) => {
    expect(firstFrame(pinned)).toEqual({ tab: 'account', panelOpen: true, dockChatOpen: false, dockPinned: pinned, notice: '' });
  });
});

describe('a step of the frame', () => {
  it.each<{ name: string; from: Frame; event: FrameEvent; change: Partial<Frame> }>([
    { name: 'a tab is chosen', from: start, event: { type: 'tab', tab: 'connections' }, change: { tab: 'connections' } },
    { name: 'the panel closes', from: start, event: { type: 'panel', open: false }, change: { panelOpen: false } },
    { name: 'the panel opens from the dock', from: dockChat, event: { type: 'panel', open: true }, change: { panelOpen: true } },
    { name: "the dock's chat opens", from: docked, event: { type: 'dockChat', open: true }, change: { dockChatOpen: true } },
    { name: "the dock's chat is toggled open", from: docked, event: { type: 'dockChat', open: (open) => !open }, change: { dockChatOpen: true } },
    { name: "the dock's chat is toggled shut", from: dockChat, event: { type: 'dockChat', open: (open) => !open }, change: { dockChatOpen: false } },
    { name: 'the dock is pinned', from: docked, event: { type: 'pinned', pinned: true }, change: { dockPinned: true } },
    { name: 'a notice is set', from: docked, event: { type: 'notice', text: 'Saved.', show: false }, change: { notice: 'Saved.' } },
    { name: 'a notice is shown', from: docked, event: { type: 'notice', text: 'Saved.', show: true }, change: { notice: 'Saved.', dockChatOpen: true } },
    { name: 'a notice is dismissed', from: dockChat, event: { type: 'notice', text: '', show: false }, change: { notice: '' } },
    { name: 'the chat tab alone', from: docked, event: { type: 'chat', withDock: false }, change: { tab: 'chat' } },
    { name: 'the chat with the dock', from: docked, event: { type: 'chat', withDock: true }, change: { tab: 'chat', panelOpen: true, dockChatOpen: true } },
    { name: 'the conversation opens', from: docked, event: { type: 'conversation' }, change: { tab: 'chat', dockChatOpen: true } },
    { name: 'a collapse with nothing waiting', from: { ...start, dockChatOpen: true }, event: { type: 'collapse', proposalWaits: false }, change: { panelOpen: false, dockChatOpen: false } },
    { name: 'a collapse while a proposal waits', from: start, event: { type: 'collapse', proposalWaits: true }, change: { panelOpen: false, dockChatOpen: true } },
    { name: 'Escape', from: { ...start, dockChatOpen: true }, event: { type: 'close' }, change: { panelOpen: false, dockChatOpen: false } },
  ])('$name', ({ from, event, change }) => {
    expect(nextFrame(from, event)).toEqual({ ...from, ...change });
  });

  it.each<{ name: string; from: Frame; event: FrameEvent }>([
    { name: 'the tab shown', from: start, event: { type: 'tab', tab: 'account' } },
    { name: 'the panel already open', from: start, event: { type: 'panel', open: true } },
    { name: "the dock's chat already shut", from: start, event: { type: 'dockChat', open: false } },
    { name: 'the same notice shown again', from: dockChat, event: { type: 'notice', text: 'Saved.', show: true } },
    { name: 'the pin as it is', from: start, event: { type: 'pinned', pinned: false } },
    { name: 'Escape in the dock', from: docked, event: { type: 'close' } },
  ])('changes nothing for $name and keeps the same frame', ({ from, event }) => {
    expect(nextFrame(from, event)).toBe(from);
  });
});
