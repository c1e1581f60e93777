// The page's side of a WebDriver wait: a script that resolves once `body` (the body of a function
// of the page, given `args`) answers something truthy, checked now and on every change of the
// page, never on a timer. A change is a change of the document or of the focus: moving the focus
// changes no node, and a field that takes the focus a moment after it is drawn would otherwise be
// seen only if something else on the page happened to change after it. The body is part of the
// script text itself: the page's policy forbids building functions from strings.

// A wait that never sees its condition gives up after this; far beyond what any step needs on a
// busy machine, and shorter than the tests' own time-outs so that it reports what it waited for.
export const WAIT_MS = 90_000;

export function wait_script(body) {
  return `
const done = arguments[arguments.length - 1];
const args = arguments[0];
const predicate = (args) => { ${body} };
const check = () => { try { return predicate(args); } catch { return null; } };
const first = check();
if (first) { done(first); return; }
const FOCUS = ["focusin", "focusout"];
let bound = null;
const stop = () => {
  observer.disconnect();
  for (const name of FOCUS) document.removeEventListener(name, look, true);
  window.removeEventListener("focus", look);
  clearTimeout(bound);
};
const look = () => {
  const value = check();
  if (value) { stop(); done(value); }
};
const observer = new MutationObserver(look);
observer.observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true });
for (const name of FOCUS) document.addEventListener(name, look, true);
window.addEventListener("focus", look);
// The page's own bound, a little inside the driver's: the wait then ends with what it saw, and
// with the text the page shows, to tell what came instead.
bound = setTimeout(() => {
  stop();
  done({ gave_up: check() ?? null, shown: (document.body?.innerText ?? document.body?.textContent ?? "").trim().replace(/\\s+/g, " ").slice(0, 2000) });
}, ${WAIT_MS - 5_000});
`;
}
