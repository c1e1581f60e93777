#pragma once

// What every test-build probe script starts with: waits on a condition, the element of an id,
// the button or link of a text, typing into a field as the page sees it, key presses and the two
// animation frames a photograph needs; and what the catalog page's probes share.

namespace vexul::probe_helpers {

constexpr const char* page_helpers = R"JS(
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (test, ms = 60000) => {
  const end = Date.now() + ms;
  for (;;) { const v = test(); if (v) return v; if (Date.now() > end) return null; await sleep(50); }
};
const $ = (id) => document.getElementById(id);
const byText = (text, root = document) =>
  [...root.querySelectorAll('button, a')].find((b) => b.textContent.trim() === text);
const type = (element, value) => {
  element.focus();
  const proto = element.tagName === 'TEXTAREA' ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(element, value);
  element.dispatchEvent(new Event('input', { bubbles: true }));
};
const press = (key, target = document.activeElement || document.body) => {
  const init = { key, code: key, bubbles: true, cancelable: true };
  target.dispatchEvent(new KeyboardEvent('keydown', init));
  target.dispatchEvent(new KeyboardEvent('keyup', init));
};
const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
)JS";

// The catalog page's probes, after page_helpers. `act` starts an action and waits for the message
// line to say how it ended. The page attaches its handlers once its start-up calls have answered,
// so an action that shows nothing is started again.
constexpr const char* catalog_page_helpers = R"JS(
const act = async (start) => {
  for (let attempt = 0; attempt < 50; attempt++) {
    $('status').textContent = '';
    start();
    if (await until(() => $('status').textContent, 500)) break;
  }
  return until(() => { const s = $('status').textContent; return s && s !== 'Aguarde…' ? s : null; });
};
// Signs in, then runs `step` (an action that needs the sign-in) and answers its message line. The
// page forgets the account's sign-in whenever its session watch finds no local session, and the
// watch runs on each focus of the window, which the display grants when it pleases: wait for the
// focus, and sign in again while `step` answers `forgotten`, the page's text for a late one that
// fell between the sign-in and the step.
const signed_in = async (account, out, step, forgotten) => {
  await until(() => document.hasFocus(), 5000);
  let answer = null;
  for (let attempt = 0; attempt < 5; attempt++) {
    $('email').value = account.email;
    $('password').value = account.password;
    out.signin = await act(() => $('signin').requestSubmit());
    answer = await step();
    if (answer !== forgotten) break;
  }
  return answer;
};
)JS";

}  // namespace vexul::probe_helpers
