#pragma once
// txixLookup: the tree's type-ahead lookup.
// Typing over the tree finds the next row whose text in the lookup column begins with what was
// typed.
#include "ui/inspector/ixnode.h"

#include <QString>

#include <functional>

struct txixLookup {
    bool enabled = false;
    int column = 0;
    bool caseSensitive = false;
    bool visibleOnly = true; // rows the view hides, and rows below them, are passed over
    bool autoSelect = true; // the row found becomes the current, selected row
    bool rootOnly = false; // only top-level rows are looked at
    bool incremental = false; // keys typed in quick succession add up to one text
    bool autoExpand = true; // a row below collapsed rows is found and its rows opened
};

struct txixLookupQuery {
    QString text;
    txixNode* from = nullptr; // where the search starts; nullptr: at the first row
    bool fromInclusive = false; // `from` is a candidate first (else last, after wrapping round)
    // Each is given the row and its position among its siblings. The row's text in the lookup
    // column; rows the view hides (may be empty); rows whose children are not shown (may be empty).
    std::function<QString(txixNode*, int row)> textOf;
    std::function<bool(txixNode*, int row)> hidden;
    std::function<bool(txixNode*, int row)> collapsed;
};

// The first row, in depth-first order from the query's start and wrapping round once, whose
// text begins with the query's text; nullptr when none does (or the text is empty).
txixNode* lookupRow(txixNode* root, const txixLookup& options, const txixLookupQuery& query);
