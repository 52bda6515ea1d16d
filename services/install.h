// The services' part of the process: their steps of the exit path and their
// reset, registered in the run time's hooks.
#pragma once

void services_install();
