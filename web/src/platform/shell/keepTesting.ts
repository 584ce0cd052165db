// The native half as a test's page sees it when its disk check is slow: every
// "storage_room" call waits until the test lets it go, and is answered yes;
// any other command is refused.

export interface HeldRoomChecks {
  /** How many room checks were asked for so far. */
  asked(): number;
  /** Answers every waiting check. */
  letGo(): void;
  /** Takes the stand-in away. */
  remove(): void;
}

export function holdRoomChecks(): HeldRoomChecks {
  const waiting: Array<() => void> = [];
  let asked = 0;
  window.webkit = {
    messageHandlers: {
      tessel: {
        postMessage: (raw: string) => {
          const message = JSON.parse(raw) as { name: string };
          if (message.name !== 'storage_room') return Promise.resolve(JSON.stringify({ err: 'not here' }));
          asked += 1;
          return new Promise((resolve) => waiting.push(() => resolve(JSON.stringify({ ok: true }))));
        },
      },
    },
  };
  return {
    asked: () => asked,
    letGo: () => waiting.splice(0).forEach((go) => go()),
    remove: () => {
      delete (window as { webkit?: unknown }).webkit;
    },
  };
}
