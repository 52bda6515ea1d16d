// The dialogs' part of the process: the reporting of every message and the
// field editor's calculator, registered in the run time's hooks (the
// screen's part installed first).
#pragma once

void dialogs_install();
