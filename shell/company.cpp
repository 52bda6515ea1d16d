// The running program's company record.
#include "shell/company.h"

CompanyRecord company_record;
