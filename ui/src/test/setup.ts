import { configure } from "@testing-library/react";
import { WAIT } from "./timing";

// Every findBy* and waitFor of every test file gets the busy-machine bound, not only those that
// pass WAIT themselves: the library's own default (one second) fails tests on a loaded machine.
configure({ asyncUtilTimeout: WAIT.timeout });

// Node's BroadcastChannel reaches every worker thread of the process, so a sign-in in one test
// file would reach the cloud client of a file running beside it (the client tells its other
// "tabs" of each auth change on a channel named after its storage key) and reload that file's
// session gate at a moment its test does not choose. A test file is one window: its channels
// reach only its own.
const own_channels = Symbol.for("vexul.test.own-channels");
const scope = globalThis as typeof globalThis & { [own_channels]?: typeof BroadcastChannel };
const shared = scope[own_channels] ?? globalThis.BroadcastChannel;
const file = crypto.randomUUID();
class FileChannel extends shared {
  constructor(name: string) {
    super(`${file}:${name}`);
  }
}
scope[own_channels] = shared;
globalThis.BroadcastChannel = FileChannel;
