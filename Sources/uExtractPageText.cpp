/*
 * Holds the page-text script as one raw string literal, so the JavaScript reaches the slot as
 * written, with no escaping of its quotes or backslashes. Its visibility test starts at an element
 * and recurses up through its parents. It rejects the element when it, or any ancestor below the
 * body, has opacity 0, display none or hidden visibility. It also rejects it when it lies outside
 * a parent whose overflow is hidden or scroll.
 */
#include "uExtractPageText.h"

// Take an element with offsetLeft 500 and offsetWidth 100 inside a 300-pixel-wide parent with
// overflow hidden, scrolled to 0: 500 + 2 > 300 + 0, so getText skips it and its text. At
// offsetLeft 299 it is skipped too, since 301 > 300: the element must reach 2 pixels inside.
const char* const PageTextScript = R"JS(var VISIBILITY = (function () {
  // An element must reach this many pixels into a clipping parent's visible
  // area to count as visible.
  var VISIBLE_PADDING = 2;

  function _getStyle(el, property) {
    if (window.getComputedStyle) {
      return document.defaultView.getComputedStyle(el, null)[property];
    }
    if (el.currentStyle) {
      return el.currentStyle[property];
    }
    return undefined;
  }

  function _elementInDocument(element) {
    while ((element = element.parentNode)) {
      if (element == document) {
        return true;
      }
    }
    return false;
  }

  // t, r, b, l, w, h: the element's box, carried up through its parents by
  // the recursion; the first call leaves them out.
  function _isVisible(el, t, r, b, l, w, h) {
    var p = el.parentNode;
    // Children of the body are not tested.
    if (p == document.body) {
      return true;
    }
    if (!_elementInDocument(el)) {
      return false;
    }
    if (p.nodeType == 9) {
      return true;
    }
    if (_getStyle(el, 'opacity') === '0' || _getStyle(el, 'display') === 'none' ||
        _getStyle(el, 'visibility') === 'hidden') {
      return false;
    }
    if (typeof t === 'undefined' || typeof r === 'undefined' || typeof b === 'undefined' ||
        typeof l === 'undefined' || typeof w === 'undefined' || typeof h === 'undefined') {
      t = el.offsetTop;
      l = el.offsetLeft;
      w = el.offsetWidth;
      h = el.offsetHeight;
      b = t + h;
      r = l + w;
    }
    if (p) {
      var overflow = _getStyle(p, 'overflow');
      if (overflow === 'hidden' || overflow === 'scroll') {
        if (l + VISIBLE_PADDING > p.offsetWidth + p.scrollLeft ||
            l + w - VISIBLE_PADDING < p.scrollLeft ||
            t + VISIBLE_PADDING > p.offsetHeight + p.scrollTop ||
            t + h - VISIBLE_PADDING < p.scrollTop) {
          return false;
        }
      }
      if (el.offsetParent == p) {
        l += p.offsetLeft;
        t += p.offsetTop;
      }
      return _isVisible(p, t, r, b, l, w, h);
    }
    return true;
  }

  return {
    'getStyle': _getStyle,
    'isVisible': _isVisible
  };
})();

function getText(n) {
  var parts = [];
  if (typeof n === 'undefined' || n === null) {
    n = document.body;
  }
  (function visit(node) {
    if (!node) {
      return;
    }
    if (node.nodeType == 1) {
      if (!VISIBILITY.isVisible(node)) {
        return;
      }
      for (var child = node.firstChild; child; child = child.nextSibling) {
        visit(child);
      }
    } else if (node.nodeType == 3) {
      if (node.nodeValue) {
        parts.push(node.nodeValue);
      }
    }
  })(n);
  return parts.join(' ');
}
)JS";
