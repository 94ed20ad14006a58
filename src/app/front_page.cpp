#include "app/front_page.h"

#include <fmt/format.h>
#include <sodium.h>

#include <string_view>

namespace kv::app {
namespace {

constexpr std::string_view kStyle = R"CSS(
html, body { margin: 0; height: 100%; font: 14px/1.4 sans-serif; color: #1d2330; }
body { background: #f4f5f8; }
#root { padding: 24px; }
h1 { font-size: 22px; margin: 0 0 8px; }
.hint { color: #5b6475; margin: 0 0 16px; }
#status { font: 12px monospace; color: #39414f; white-space: pre-wrap; word-break: break-all; }
body[data-window="overlay"] { background: #20242c; color: #eef0f4; }
body[data-window="overlay"] #root { padding: 20px 24px; }
body[data-window="overlay"] input { width: 100%; box-sizing: border-box; font-size: 18px; padding: 10px 12px;
  border-radius: 8px; border: 1px solid #4a5160; background: #2b303a; color: #eef0f4; }
body[data-window="overlay"] #status { color: #aab2c0; margin-top: 12px; }
body[data-window="notch"] { background: transparent; overflow: hidden; }
body[data-window="notch"] #root { padding: 32px; height: 100%; box-sizing: border-box; }
#pill { box-sizing: border-box; height: 100%; background: #111318; color: #f2f4f8; border-radius: 0 0 10px 10px;
  font-size: 11px; display: flex; align-items: center; justify-content: center; cursor: grab; user-select: none;
  overflow: hidden; white-space: nowrap; padding: 0 10px; }
#pill .text { min-width: 0; overflow: hidden; text-overflow: ellipsis; }
#pill.long { white-space: normal; line-height: 15px; }
#pill.long .text { text-overflow: clip; text-align: center; }
.measure { position: absolute; left: -10000px; top: 0; visibility: hidden; display: block; width: 300px;
  font: 11px/15px sans-serif; white-space: normal; }
#pill.inside { background: #2a3a66; }
)CSS";

constexpr std::string_view kScript = R"JS(
(function () {
  'use strict';
  var kv = window.kovalune;
  var label = kv ? kv.label : 'main';
  var root = document.getElementById('root');
  document.body.dataset.window = label;
  root.textContent = '';
  function el(tag, attrs, text) {
    var e = document.createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) { e.setAttribute(k, attrs[k]); });
    if (text) e.textContent = text;
    root.appendChild(e);
    return e;
  }
  var status;
  if (label === 'notch') {
    var pill = el('div', { id: 'pill' });
    // The text in a box of its own: a long one starts at the pill's left edge and is cut at
    // its end with an ellipsis (a flex box would centre it and clip both ends), a short one
    // stays centred.
    var pillText = document.createElement('span');
    pillText.className = 'text';
    pillText.textContent = 'Kovalune';
    pill.appendChild(pillText);
    status = { textContent: '' };
  } else if (label === 'overlay') {
    el('h1', {}, 'Recall');
    el('input', { id: 'ask', type: 'text', placeholder: 'Ask or recall\u2026', autocomplete: 'off' });
    status = el('div', { id: 'status' }, 'waiting for events');
  } else {
    el('h1', {}, 'Kovalune');
    el('p', { class: 'hint' }, 'The front end is not built yet; this page shows what reaches the main window.');
    status = el('div', { id: 'status' }, 'waiting for events');
  }
  if (!kv) return;
  if (label === 'overlay') {
    var ask = document.getElementById('ask');
    // Typing goes to the field as soon as the overlay is up; Esc puts it away.
    kv.listen('overlay-shown', function () { ask.focus(); });
    document.addEventListener('keydown', function (e) {
      if (e.key === 'Escape') kv.invoke('hide_overlay', {}).catch(function () {});
    });
    ask.focus();
  }
  var events = ['navigate', 'overlay-shown', 'shortcuts-changed', 'notch-position', 'notch-update',
                'notch-mouse', 'notch-housing', 'pill-placed', 'pill-bar', 'pill-anchor', 'pill-preview'];
  events.forEach(function (name) {
    kv.listen(name, function (payload) { status.textContent = name + ' ' + JSON.stringify(payload); });
  });
  if (label !== 'notch') return;

  // The window holds the pill and a margin of 32 pixels on every side, which the placement
  // pushes past the screen's edges: at top-center the pill hangs from the top of the screen.
  // The program knows the same margin: the window takes the pointer over the pill alone.
  var margin = 32;
  var wanted = { width: 180, height: 14 };
  var fitting = false;
  function fit() {
    fitting = true;
    function done() { fitting = false; }
    kv.invoke('notch_resize', { width: wanted.width + 2 * margin, height: wanted.height + 2 * margin })
      .then(done, done);
  }
  function sized() {
    return window.innerWidth === wanted.width + 2 * margin && window.innerHeight === wanted.height + 2 * margin;
  }
  function grow(width, height) { wanted = { width: width, height: height }; fit(); }
  // A placement of the window at its first size (no resize has reached it yet: the first ones
  // may come while it is still hidden) sizes it; the placement of a resize of our own does not.
  kv.listen('pill-placed', function () {
    if (fitting) return;
    setTimeout(function () {  // once the page has the window's new size
      if (!fitting && !sized() && window.innerWidth === 180 && window.innerHeight === 14) fit();
    }, 150);
  });
  fit();
  kv.listen('notch-mouse', function (p) { pill.classList.toggle('inside', !!(p && p.inside)); });
  // A message is shown whole: the pill takes as many lines as it needs, up to six, at the
  // width of its text (300 of its 320 pixels); a longer one is shortened after its last whole
  // word that fits, with an ellipsis. Cut at the pill's edge it lost its end, what to do.
  var measure = document.createElement('span');
  measure.className = 'measure';
  document.body.appendChild(measure);
  var lineHeight = 15, mostLines = 6;
  function fits(text) {
    measure.textContent = text;
    return measure.offsetHeight <= mostLines * lineHeight + 1;
  }
  function shortened(text) {
    if (fits(text)) return text;
    var words = text.split(' ');
    while (words.length > 1) {
      words.pop();
      var shorter = words.join(' ').replace(/[\s,;:\u00b7\u2014-]+$/, '') + '\u2026';
      if (fits(shorter)) return shorter;
    }
    return words[0];
  }
  var folding = null;
  kv.listen('notch-update', function (p) {
    var text = shortened((p.title || '') + (p.lines && p.lines.length ? ' \u00b7 ' + p.lines[0] : ''));
    pillText.textContent = text;
    measure.textContent = text;
    var lines = Math.max(1, Math.round(measure.offsetHeight / lineHeight));
    pill.classList.add('long');
    grow(320, Math.max(40, lines * lineHeight + 12));
    clearTimeout(folding);
    folding = setTimeout(function () {
      pill.classList.remove('long');
      pillText.textContent = 'Kovalune';
      grow(180, 14);
    }, 8000);
  });
  var drag = null;
  pill.addEventListener('pointerdown', function (e) {
    drag = { x: e.screenX, y: e.screenY, moved: false };
    pill.setPointerCapture(e.pointerId);
  });
  pill.addEventListener('pointermove', function (e) {
    if (!drag) return;
    var dx = e.screenX - drag.x, dy = e.screenY - drag.y;
    if (!dx && !dy) return;
    drag.x = e.screenX; drag.y = e.screenY; drag.moved = true;
    kv.invoke('notch_drag', { dx: dx, dy: dy }).catch(function () {});
  });
  pill.addEventListener('pointerup', function () {
    var moved = drag && drag.moved;
    drag = null;
    if (moved) kv.invoke('notch_snap', {}).catch(function () {});
  });
  pill.addEventListener('dblclick', function () { kv.invoke('notch_reset', {}).catch(function () {}); });
})();
)JS";

std::string sha256_base64(std::string_view text) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    char out[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(out, sizeof out, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return out;
}

}  // namespace

std::string front_page_html() {
    return fmt::format(
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Kovalune</title>"
        "<style>{}</style></head><body><div id=\"root\"><p>Kovalune</p></div><script>{}</script>"
        "</body></html>",
        kStyle, kScript);
}

std::string front_page_policy() {
    return fmt::format(
        "default-src 'self'; script-src 'sha256-{}'; style-src 'sha256-{}'; img-src 'self' data:; "
        "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-src "
        "'none'; "
        "frame-ancestors 'none'",
        sha256_base64(kScript), sha256_base64(kStyle));
}

}  // namespace kv::app
