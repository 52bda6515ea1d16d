// The record manager's part of the process: the file numbers of the lock
// names and its reset, registered in the run time's hooks (the services'
// part installed first).
#pragma once

void records_install();
