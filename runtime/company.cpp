// The running program's company record.
#include "runtime/company.h"

CompanyRecord company_record;
