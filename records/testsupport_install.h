// What the record manager's tests install: the record manager and the
// layers below it, with the reporting of the layers above standing in as
// one line on the console per report, the program's identity, the place
// and the message number as the message line begins ("TVPR15:02.04:87/5"),
// then the text. Nothing is shown while message_line_flag is set.
#pragma once

void records_test_install();
