#pragma once

// What every test-build probe script starts with: waits on a condition, the element of an id,
// the button or link of a text, typing into a field as the page sees it, key presses and the two
// animation frames a photograph needs.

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

}  // namespace vexul::probe_helpers
