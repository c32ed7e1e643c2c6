// Building the page: elements, colours and downloads.
function h(tag, attrs = {}, ...children) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (v === undefined || v === null || v === false) continue;
    if (k === "class") el.className = v;
    else if (k === "text") el.textContent = v;
    else if (k.startsWith("on")) el.addEventListener(k.slice(2), v);
    else el.setAttribute(k, v === true ? "" : v);
  }
  for (const c of children.flat()) if (c !== null && c !== undefined && c !== false) el.append(c);
  return el;
}
// Once what is drawn now is on screen (at once in a hidden page, which draws nothing).
function afterPaint(then) {
  if (document.hidden) then();
  else requestAnimationFrame(() => setTimeout(then));
}
// Colours are set through the style object, which the page's security policy allows.
function painted(el, color, property = "backgroundColor") { el.style[property] = color; return el; }
// A category's dot or swatch, outlined in the themes where its colour stands
// out less than 2:1 from the card (light #ffffff, dark #151a24).
function dotted(el, color) {
  painted(el, color);
  const themes = faintThemes(color);
  if (themes.length) el.dataset.outline = themes.join(" ");
  return el;
}
function download(name, type, content) {
  const url = URL.createObjectURL(new Blob([content], { type }));
  const a = h("a", { href: url, download: name });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

