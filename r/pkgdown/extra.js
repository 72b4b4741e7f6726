// The "On this page" lists, which pkgdown fills with a script fetched from
// elsewhere: here from the page's own section headings.
document.addEventListener("DOMContentLoaded", function () {
  const nav = document.querySelector("nav#toc");
  if (!nav) return;
  const list = document.createElement("ul");
  list.className = "nav nav-pills flex-column";
  for (const h of document.querySelectorAll("main h2")) {
    const section = h.closest("div.section");
    const id = h.id || (section && section.id);
    if (!id || h.hasAttribute("data-toc-skip")) continue;
    const a = document.createElement("a");
    a.className = "nav-link";
    a.href = "#" + id;
    a.textContent = h.textContent;
    const item = document.createElement("li");
    item.className = "nav-item";
    item.appendChild(a);
    list.appendChild(item);
  }
  nav.appendChild(list);
});
