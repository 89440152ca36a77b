// The whole CIM library, and the namespace alias the plug-in's code uses.
#ifndef KXCIM_PEGASUS_H
#define KXCIM_PEGASUS_H

#include "cim/Array.h"
#include "cim/CIMClass.h"
#include "cim/CIMDateTime.h"
#include "cim/CIMInstance.h"
#include "cim/CIMName.h"
#include "cim/CIMObjectPath.h"
#include "cim/CIMParamValue.h"
#include "cim/CIMProperty.h"
#include "cim/CIMPropertyList.h"
#include "cim/CIMStatusCode.h"
#include "cim/CIMType.h"
#include "cim/CIMValue.h"
#include "cim/Config.h"
#include "cim/Exception.h"
#include "cim/String.h"

#if __has_include("cim/CIMClient.h")
#include "cim/CIMClient.h"
#endif

namespace Pegasus = kxcim;

#endif
