#pragma once

// The page-text script: JavaScript that the slot evaluates in a loaded page.
// It defines the global VISIBILITY (getStyle, isVisible) and the function
// getText(node), which walks the node (the document body when none is
// given), skips every element its visibility test rejects, and returns the
// values of the remaining text nodes joined with single spaces, so that an
// address and a port in neighbouring table cells read as "address port".

// The script's text (ASCII, hence also UTF-8).
extern const char* const PageTextScript;
