import { configure } from "@testing-library/react";
import { WAIT } from "./timing";

// Every findBy* and waitFor of every test file gets the busy-machine bound, not only those that
// pass WAIT themselves: the library's own default (one second) fails tests on a loaded machine.
configure({ asyncUtilTimeout: WAIT.timeout });
