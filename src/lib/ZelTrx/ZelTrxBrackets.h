/*
 * Scoped guards that tie table and dataset states to a block. Two of them open a load or an update
 * in the constructor and end it in the destructor; the third cancels a record that is still being
 * edited or inserted when the scope is left. They hold references, so the guarded object must
 * outlive them, and copying is deleted so that the closing step runs once.
 */
#pragma once

// Brackets of the translation table that close on every path.

#include "ZelTrxTable.h"

class TZelLoadBracket {
public:
    explicit TZelLoadBracket(TZelBaseTransTable& table) : FTable(table) { FTable.BeginLoad(); }
    ~TZelLoadBracket() {
        // An exception leaving a destructor ends the program, so a failing EndLoad is swallowed
        // here.
        try {
            FTable.EndLoad();
        } catch (...) {
        }
    }
    TZelLoadBracket(const TZelLoadBracket&) = delete;
    TZelLoadBracket& operator=(const TZelLoadBracket&) = delete;

private:
    TZelBaseTransTable& FTable;
};

class TZelUpdateBracket {
public:
    explicit TZelUpdateBracket(TZelBaseTransTable& table) : FTable(table) { FTable.BeginUpdate(); }
    ~TZelUpdateBracket() { FTable.EndUpdate(); }
    TZelUpdateBracket(const TZelUpdateBracket&) = delete;
    TZelUpdateBracket& operator=(const TZelUpdateBracket&) = delete;

private:
    TZelBaseTransTable& FTable;
};

// Cancels a pending edit or insert unless it was posted.
class TZelCancelGuard {
public:
    explicit TZelCancelGuard(TDataSet& dataSet) : FDataSet(dataSet) {}
    ~TZelCancelGuard() {
        if (FDataSet.State() == TDataSetState::dsEdit || FDataSet.State() == TDataSetState::dsInsert) {
            try {
                FDataSet.Cancel();
            } catch (...) {
            }
        }
    }
    TZelCancelGuard(const TZelCancelGuard&) = delete;
    TZelCancelGuard& operator=(const TZelCancelGuard&) = delete;

private:
    TDataSet& FDataSet;
};
