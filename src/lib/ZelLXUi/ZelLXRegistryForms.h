#pragma once

// Where forms were placed, saved in and restored from the current key of the registry.

#include "ZelLXRegistry.h"

class QWidget;

// The placement of a top-level window: its normal geometry and its state.
TZelWindowPlacement GetWindowPlacement(const QWidget* form);
void SetWindowPlacement(QWidget* form, const TZelWindowPlacement& placement);

// Border styles; a form may carry one as its "BorderStyle" property.
enum TZelBorderStyle : int {
    bsNone = 0,
    bsSingle = 1,
    bsSizeable = 2,
    bsDialog = 3,
    bsToolWindow = 4,
    bsSizeToolWin = 5
};

// True for the border styles none, single, dialog and tool window: the form's "BorderStyle"
// property when it has one, else whether its minimum and maximum sizes are equal.
bool FormSizeFixed(const QWidget* form);

// Fixed-size forms keep "Top" and "Left" in the registry's current key; others the 44-byte
// "WindowPlacement".
void SaveFormPlacement(TZelRegistryLX& registry, QWidget* form);
void LoadFormPlacement(TZelRegistryLX& registry, QWidget* form);
