// A component kept in a chunk of its own, for the steps of a window's start: it draws `fallback`
// until its chunk is loaded, then the chunk's component. React.lazy under a Suspense boundary
// draws the same, but React holds content that a suspended boundary has waited for until 300 ms
// after the last fallback it showed anywhere in the window (its throttle of retries), and a start
// shows a fallback at each step: that wait, not the loading, was most of the time to a window's
// first screen. Here the loaded chunk is a change of state, which React draws at once.
import { useEffect, useState, type ComponentType, type ReactNode } from "react";

interface ChunkModule<P> {
  default: ComponentType<P>;
}

export function chunk_view<P extends object>(
  load: () => Promise<ChunkModule<P>>,
  fallback: ReactNode,
): ComponentType<P> {
  let loaded: ChunkModule<P> | null = null;
  let loading: Promise<ChunkModule<P>> | null = null;
  // Loaded once, as React.lazy loads: a failure stays the answer of every later draw.
  const start = () => {
    if (!loading) {
      loading = load().then((module) => (loaded = module));
      loading.catch(() => {
        // Thrown to the nearest error boundary by the view that waits for it.
      });
    }
    return loading;
  };

  function ChunkView(props: P) {
    // Asked while drawing, as React.lazy asks, so the loading starts before the fallback is shown.
    const [module, setModule] = useState<ChunkModule<P> | null>(() => {
      if (!loaded) void start();
      return loaded;
    });
    const [failure, setFailure] = useState<{ error: unknown } | null>(null);
    useEffect(() => {
      if (module) return;
      let live = true;
      start().then(
        (found) => {
          if (live) setModule(found);
        },
        (error: unknown) => {
          if (live) setFailure({ error });
        },
      );
      return () => {
        live = false;
      };
    }, [module]);
    if (failure) throw failure.error;
    if (!module) return <>{fallback}</>;
    const Loaded = module.default;
    return <Loaded {...props} />;
  }
  return ChunkView;
}
