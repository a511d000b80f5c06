#pragma once

// Access keys (the underlined letters reached with Alt) for a whole window.
//
// ZelAssignAccessKeys gives every button, check box, radio button, group box, tab and every
// label that names a field (a label with a buddy) an access key of its own. Keys written into
// the texts ("&Open") are kept when no earlier control of the window holds the same one; the
// others, and controls without a key (a translation that left it out, a caption made at run
// time), get the first free letter or digit of their text, at the start of a word where one is
// free. Labels without a buddy are left alone: their "&" would be shown as it stands. Keys are
// unique among what shows together: the controls outside the pages of a stacked widget (a
// tab's page) and those of one page; two pages may use the same key, as only one shows at a
// time.
//
// The modal seam calls it for every dialog before showing it, so a translated dialog has
// unique keys as well as the original one.

#include <QString>

class QWidget;

void ZelAssignAccessKeys(QWidget* window);

// The access key of a caption ("&Open" gives 'o'), lower case, or a null character.
QChar ZelAccessKey(const QString& text);
// The caption without access-key marks ("&&" stands for "&").
QString ZelStripAccessKeys(const QString& text);
