// LUN masking actions: exposing volumes to a host, the mapping check, hiding volumes, and the
// hardware-id collection operations.
#include "include/SmisAction.h"

#include "include/KXProviderVendor.h"
#include "platform/KXPlatformInfo.h"

using namespace Pegasus;

namespace {

const char* const kRegSection = "Vellomarch";
// Both formats take a string and three unsigned values in this order. InvokeActionMethod gets the
// format from its caller, so a changed conversion must still fit the values supplied there. The
// collection methods pass shorter formats of their own that leave out the last value.
const char* const kRetValOutParams = "%s: RetVal = %u (0x%x),  OutParams size = %u";
const char* const kRetValSpaced = "%s : RetVal = %u (0x%x),  OutParams size = %u";

// The elements, each followed by one blank.
std::string Joined(const Array<String>& items) {
    std::string out;
    for (Uint32 i = 0; i < items.size(); ++i) out += items[i].str() + " ";
    return out;
}
std::string Joined(const Array<Uint16>& items) {
    std::string out;
    for (Uint32 i = 0; i < items.size(); ++i) out += std::to_string(items[i]) + " ";
    return out;
}

// A string-array parameter: the list, or a null string array when it is empty.
CIMValue StringsOrNull(const KxCimUtil& util, const Array<String>& items) {
    return items.size() == 0 ? util.MakeCimNullVal(CIMTYPE_STRING, true) : CIMValue(items);
}

// "Force" of the IBM SVC masking methods: true unless the registry tunable is above 0.
bool IbmSvcForce(const char* key) {
    // The start value of 0 means that Force stays true when the lookup leaves the variable
    // untouched. A stored 1 gives false, while 0 or -1 gives true.
    int disable = 0;
    KXPlatformInfo().getRegInt(kRegSection, key, disable);
    return !(disable > 0);
}

}  // namespace

// Maps volumes for a host with one provider call that names either an existing view or the
// initiator ports. The arguments are, by position: system, volumes, ports, device numbers, device
// accesses, target ports and view IDs, the last four optional. The provider's return value becomes
// the result, except that a failure without a view is reported as SMIS_RET_INVALID_INITIATOR. The
// caller may pass a null job; otherwise it is filled when the provider answers
// SMIS_RET_JOB_STARTED.
int SmisAction::ExposePaths(KxCimConnection& conn, std::vector<std::string>& args, CIMObjectPath* job) {
    const char* const tag = "SMIS::ExposePaths";
    const char* const method = "ExposePaths";
    if (args.size() < 3) {
        DEBUG_TRACE(tag, "%s: lunmap: Insufficient params specified, need:", method);
        DEBUG_TRACE(tag, "%s", "\tSystemName LunNameList InitiatorPortList [DevNumList DevAccList TargetPortList ViewCtlrList]");
        DEBUG_TRACE(tag, "%s", "\t\tDeviceAccess: 2 = rw, 3 = ro, 4 = none");
        DEBUG_TRACE(tag, "%s", "\t\t\tLists are comma-delimited");
        return SMIS_ERR_INSUFFICIENT_PARAMS;
    }
    try {
        const CIMNamespaceName nameSpace(conn.m_Cimom.GetNameSpace());
        Array<String> volNames;
        Array<String> ports;
        Array<String> devNums;
        Array<Uint16> devAccs;
        Array<String> targetPorts;
        // The test is a case-sensitive substring search on the whole argument, so one "null"
        // anywhere in the text leaves the complete list empty. The same holds for the ports on the
        // next line, while the optional arguments go through IsArgAbsent.
        if (args[1].find("null") == std::string::npos) volNames = InputToStringArray(args[1], ',');
        if (args[2].find("null") == std::string::npos) ports = InputToStringArray(args[2], ',');
        if (!IsArgAbsent(args, 3)) devNums = InputToStringArray(args[3], ',');
        if (!IsArgAbsent(args, 4)) devAccs = InputToIntArray(args[4], ',');
        if (!IsArgAbsent(args, 5)) targetPorts = InputToStringArray(args[5], ',');

        CIMObjectPath systemPath = GetSystemObjPathByNameProp(conn, args[0]);
        const KX_PROVIDER_VENDOR vendor = KXProviderVendor::GetVendorId(systemPath);
        // An empty path text stands for a system that was not found. The method ends here before
        // any view is searched and before anything is sent to the provider.
        if (systemPath.toString().size() == 0) return SMIS_ERR_NOT_IN_REPOSITORY;

        Array<CIMObjectPath> views;
        std::vector<std::string> viewIds;
        const bool viewsGiven = !IsArgAbsent(args, 6);
        if (viewsGiven) {
            viewIds = StringToVector(args[6], ',');
        } else {
            // The lookup depends on the vendor, and a vendor not listed gets an empty list, which
            // leads to a call without a view. It is a lambda because it may run twice with the
            // same inputs: once plainly, and once more with the reads being watched.
            const auto discover = [&]() -> Array<CIMObjectPath> {
                switch (vendor) {
                    case VENDOR_HPEVA: return GetHPCtlrListByHwIDs(conn, systemPath, ports);
                    case VENDOR_LSISSI:
                    case VENDOR_DCIM:
                    case VENDOR_NETAPP: return GetLSICtlrListByHwIDs(conn, systemPath, ports, false);
                    case VENDOR_IBMTSSVC: return GetIBMSVCCtlrListByHwIDs(conn, systemPath, ports);
                    case VENDOR_FUJITSU: return GetEternusCtlrListByHwIDs(conn, systemPath, ports);
                    default: return Array<CIMObjectPath>();
                }
            };
            // Without a view of the host the provider is asked to make one for the ports: "none" is taken
            // only from a discovery whose reads all answered (its lookups answer empty for a read that
            // failed). One that fails sends nothing, and the last outcome says which read failed and why,
            // for the device's report (a refused login the read reported itself).
            try {
                // The first run is enough when it finds a view. Only an empty answer is checked by
                // a second run inside the scope of KxDecidingReads. If a read failed during that
                // run, its exception is rethrown even when the run returned views, and it lands in
                // the handler just below.
                views = discover();
                if (views.size() == 0) {
                    KxDecidingReads deciding(conn);
                    views = discover();
                    if (deciding.Failed()) std::rethrow_exception(deciding.Failure());
                }
            } catch (const Exception& e) {
                // The reason is built by kind of failure: a CIM exception gives its status text, a
                // colon and its message; a lost answer gives its own text; anything else gives the
                // bare message. The CIM test comes first, so the status is not dropped for an
                // exception that has one.
                const CIMException* cim = dynamic_cast<const CIMException*>(&e);
                const std::string why = cim != nullptr ? std::string(cimStatusCodeToString(cim->getCode())) + ": " +
                                                             e.getMessage().str()
                                        : KxIsLostAnswer(e) ? KxLostAnswerText(e)
                                                            : e.getMessage().str();
                NoteUnsentBecause("the host's views for the ports could not be read (" + why + ")");
                // The bare throw hands the original exception to the outer handlers of this
                // method. There a CIM exception ends as SMIS_ERR_INTERNAL, and so does another
                // Pegasus exception unless it is a lost answer, which goes on to the caller.
                // Holding the failure must come before the throw, because the outer handlers do
                // not call HoldFailure themselves.
                if (!KxIsLostAnswer(e)) HoldFailure(tag, e);
                throw;
            }
            DEBUG_TRACE_NORMAL(tag, "%s: ViewController List size [%d]", method, static_cast<int>(views.size()));
            if (views.size() == 0)
                DEBUG_TRACE_NORMAL(tag,
                                   "No views found for the HBA port(s) [%s], going to create new view. This method "
                                   "may fail",
                                   args[2].c_str());
        }

        DEBUG_TRACE_NORMAL(tag, "%s: SystemName = %s", method, args[0].c_str());
        DEBUG_TRACE_NORMAL(tag, "HBA ports: %s", Joined(ports).c_str());
        DEBUG_TRACE_NORMAL(tag, "LUNs: %s", Joined(volNames).c_str());
        if (devNums.size() > 0) DEBUG_TRACE_NORMAL(tag, "DevNums: %s", Joined(devNums).c_str());
        if (devAccs.size() > 0) DEBUG_TRACE_NORMAL(tag, "Device Access: %s", Joined(devAccs).c_str());
        if (targetPorts.size() > 0) {
            DEBUG_TRACE_NORMAL(tag, "%s", "Target Ports: ");
            DEBUG_TRACE_NORMAL(tag, "Target Ports: %s", Joined(targetPorts).c_str());
        }
        // A given list must have one entry per volume: 3 volumes with 2 device numbers return
        // SMIS_ERR_INVALID_PARAM before the mapping call is made. An empty list passes the test,
        // since it is sent as null. The same rule follows for the device accesses; the target
        // ports have no such tie to the volumes.
        if (devNums.size() > 0 && devNums.size() != volNames.size()) {
            DEBUG_TRACE(tag, "%s array size mismatch with %s: %d not == %d", "DevNum", "Volume",
                        static_cast<int>(devNums.size()), static_cast<int>(volNames.size()));
            return SMIS_ERR_INVALID_PARAM;
        }
        if (devAccs.size() > 0 && devAccs.size() != volNames.size()) {
            DEBUG_TRACE(tag, "%s array size mismatch with %s: %d not == %d", "DeviceAccess", "Volume",
                        static_cast<int>(devAccs.size()), static_cast<int>(volNames.size()));
            return SMIS_ERR_INVALID_PARAM;
        }

        CIMObjectPath servicePath = GetCtlrservicePath(conn, systemPath);
        if (servicePath.toString().size() == 0) return SMIS_ERR_NOT_IN_REPOSITORY;

        // View IDs from the caller are turned into object paths here, within the system named by
        // the first argument. If none of them resolves, the list stays empty and the request
        // carries the initiator ports with a null view, just as after a discovery that found
        // nothing.
        if (viewsGiven) {
            DEBUG_TRACE_NORMAL(tag, "%s", "Getting view controllers from the arguments passed in");
            views = GetSystemObjPathListByPropList(conn, "CIM_SCSIProtocolController", "DeviceID", viewIds, args[0]);
        }
        Array<CIMObjectPath> furtherViews;
        if (views.size() > 0) {
            // The call names the view; the ports the view already holds are not sent again.
            DEBUG_TRACE_NORMAL(tag, " Clearing initiator port list as requirement by %s", method);
            ports.clear();
            // The complete list has to be copied before the trimming below, because the loop after
            // the first call takes its views from it. Emptying the target ports and device numbers
            // makes both go out as null, in the first call as well as in the further ones. The
            // device accesses are kept.
            if (vendor == VENDOR_FUJITSU) {
                furtherViews = views;
                targetPorts.clear();
                devNums.clear();
            }
            if (views.size() > 1) {
                DEBUG_TRACE_NORMAL(tag, "Trimming controller list size [%d] to [1]", static_cast<int>(views.size()));
                // The first path is copied out before the list is cleared, since clearing removes
                // the element. With views A, B and C the request names A alone. Trimming never
                // empties the list, so the later tests for an empty list still tell whether a view
                // was found.
                CIMObjectPath first = views[0];
                views.clear();
                views.append(first);
            }
        }

        Array<CIMParamValue> inParams;
        // The volume list is passed as it is, also when it is empty; the other lists become a
        // typed null in that case.
        inParams.append(CIMParamValue("LUNames", CIMValue(volNames)));
        inParams.append(CIMParamValue("InitiatorPortIDs", StringsOrNull(*this, ports)));
        inParams.append(CIMParamValue("TargetPortIDs", StringsOrNull(*this, targetPorts)));
        inParams.append(CIMParamValue("DeviceNumbers", StringsOrNull(*this, devNums)));
        inParams.append(CIMParamValue(
            "DeviceAccesses", devAccs.size() == 0 ? MakeCimNullVal(CIMTYPE_UINT16, true) : CIMValue(devAccs)));
        // This copy has to be taken before ProtocolControllers is appended. The further calls
        // start from it and add their own view; taken later, it would make them carry that
        // parameter twice, once with the first view. Force is not in the copy either, but it is
        // added for VENDOR_IBMTSSVC alone, which makes no further calls.
        const Array<CIMParamValue> baseParams = inParams;
        if (vendor == VENDOR_IBMTSSVC)
            inParams.append(CIMParamValue("Force", CIMValue(Boolean(IbmSvcForce("IBMSVC_DISABLE_FORCE_MAP")))));
        inParams.append(CIMParamValue(
            "ProtocolControllers", views.size() == 0 ? MakeCimNullVal(CIMTYPE_REFERENCE, true) : CIMValue(views)));

        Array<CIMParamValue> outParams;
        const Uint32 retVal =
            InvokeActionMethod(conn, nameSpace, servicePath, method, inParams, outParams, tag, false, kRetValOutParams);
        int result = static_cast<int>(retVal);
        // A started job is not an error: its code is returned unchanged, and the handle is taken
        // from the output parameters for a caller that passed a place for it. Both conditions are
        // needed, as job may be null.
        if (job != nullptr && retVal == static_cast<Uint32>(SMIS_RET_JOB_STARTED)) *job = GetJobHandle(outParams);
        // The provider's own code is replaced here. A return value of 4 without a view becomes
        // SMIS_RET_INVALID_INITIATOR, while the same 4 with a view is returned as 4 by the next
        // branch. A started job is excluded, so its code reaches the caller in both cases.
        if (retVal != 0 && retVal != static_cast<Uint32>(SMIS_RET_JOB_STARTED) && views.size() == 0) {
            // Without a view the provider had to make one from the ports, and did not.
            result = SMIS_RET_INVALID_INITIATOR;
            PrintParamSet(outParams, true);
        } else if (retVal != 0) {
            DEBUG_TRACE(tag, "%s: Method failed, retVal = %u (0x%x)", method, retVal, retVal);
            if (vendor == VENDOR_IBMTSSVC && retVal != static_cast<Uint32>(SMIS_RET_JOB_STARTED))
                ReportIBMSVCError(tag, retVal);
            PrintParamSet(outParams, true);
        } else {
            PrintParamSet(outParams, false);
        }

        if (vendor == VENDOR_FUJITSU && retVal == 0) {
            DEBUG_TRACE(tag, "%s: Making additional mapping for [%d] target ports", method,
                        static_cast<int>(furtherViews.size()) - 1);
            // Counting starts at 1 because view 0 was named in the first call. With three views,
            // the calls made here are for views 1 and 2, one view each. The loop is entered only
            // after a first result of 0, so a started job or a failure leaves the remaining views
            // alone. The return values are ignored, but an exception from one of these calls still
            // ends in the handlers below.
            for (Uint32 i = 1; i < furtherViews.size(); ++i) {
                Array<CIMParamValue> moreParams = baseParams;
                Array<CIMObjectPath> one;
                one.append(furtherViews[i]);
                moreParams.append(CIMParamValue("ProtocolControllers", CIMValue(one)));
                Array<CIMParamValue> moreOut;
                // The further calls do not change the result.
                InvokeActionMethod(conn, nameSpace, servicePath, method, moreParams, moreOut, tag, false,
                                   kRetValOutParams);
                PrintParamSet(moreOut, true);
            }
        }
        return result;
    } catch (const Pegasus::CIMException& e) {
        // CIMException derives from Exception, so this handler must stay ahead of the next one; in
        // the opposite order it would not be reached.
        TraceActionCIMException(tag, KX_HANDLERS_METHOD_BLANK_FILE, method, KX_SOURCE_FILE, __LINE__, e);
        return SMIS_ERR_INTERNAL;
    } catch (const Pegasus::Exception& e) {
        TraceActionException(tag, KX_HANDLERS_METHOD_BLANK_FILE, method, KX_SOURCE_FILE, __LINE__, e);
        // The provider may have mapped the volume all the same: a lost answer is passed on as what it
        // is, never turned into a plain failure.
        if (KxIsLostAnswer(e)) throw;
        return SMIS_ERR_INTERNAL;
    } catch (...) {
        TraceActionUnknown(tag, KX_HANDLERS_METHOD_BLANK_FILE, method, KX_SOURCE_FILE, __LINE__);
        return SMIS_ERR_INTERNAL;
    }
}

// Tells whether a volume is mapped to the host that owns the given ports. It returns 0 when it is,
// SMIS_ERR_MAPPING_NOT_FOUND when no view holds the volume, and SMIS_ERR_HOST_MAPPINGS_FOUND when
// views hold it but none of them belongs to the host. Without ports, a view of any host is enough
// for 0. An unknown system or volume has a code of its own, so it is not confused with an unmapped
// volume.
int SmisAction::IsLunMapped(KxCimConnection& conn, std::vector<std::string>& args) {
    const char* const tag = "SMIS::IsLunMapped";
    if (args.size() < 3) {
        DEBUG_TRACE(tag, "%s", "chklunmap: Insufficient params specified");
        DEBUG_TRACE(tag, "%s", "    need: SystemName volName initiatorPortsList");
        DEBUG_TRACE(tag, "%s", "\t List is comma delimited");
        return SMIS_ERR_INSUFFICIENT_PARAMS;
    }
    try {
        // Every read decides the answer: one that fails is no "not mapped" and no "another host's"
        // (the discovery raises a failure its lookups answered empty for, and the handlers answer 1).
        KxDecidingReads deciding(conn);
        CIMObjectPath systemPath = GetSystemObjPathByNameProp(conn, args[0]);
        if (systemPath.toString().size() == 0) {
            DEBUG_TRACE(tag, "SystemName <%s> not found", args[0].c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        Array<String> volNames;
        Array<String> volPaths;
        Array<String> ports;
        // The volume argument is taken whole and not split at commas, so the list holds one name
        // at most. Text containing "null" leaves it empty, which skips the volume lookup below.
        if (args[1].find("null") == std::string::npos) volNames.append(String(args[1]));
        if (args[2].find("null") == std::string::npos) ports = InputToStringArray(args[2], ',');

        std::string elementName;
        if (volNames.size() == 1) {
            CIMObjectPath volPath = ResolveVolumeArg(conn, tag, args[1], nullptr);
            const String volText = volPath.toString();
            volPaths.append(volText);
            if (volText.size() == 0) {
                DEBUG_TRACE(tag, "Storage Volume <%s> not found", args[1].c_str());
                return SMIS_ERR_VOLUME_NOT_FOUND;
            }
            // A path that names no volume makes this read throw (outer handlers).
            CIMInstance volume = conn.GetInstance(volPath);
            // The element name is used for the trace lines alone and does not affect the answer.
            // It stays empty when no volume was given.
            elementName = GetCIMProp(volume, "ElementName");
        }
        DEBUG_TRACE_NORMAL(tag, "vols : %s", Joined(volNames).c_str());
        if (volNames.size() > 0) DEBUG_TRACE_NORMAL(tag, "HBA ports : %s", Joined(ports).c_str());
        // The discovery gets the path, not the UUID.
        if (volNames.size() == 1 && volPaths.size() == 1) volNames = volPaths;

        // The empty port list asks for the views of the volume regardless of host. This result is
        // needed twice: it decides alone when no ports were given, and otherwise it separates a
        // volume that is not mapped at all from one mapped to another host.
        Array<CIMObjectPath> allViews = GetCtlrPathList(conn, systemPath, volNames, Array<String>());
        if (ports.size() == 0) {
            if (allViews.size() == 0) {
                DEBUG_TRACE_NORMAL(tag, "No mapping found for StorageVolume <%s>", elementName.c_str());
                return SMIS_ERR_MAPPING_NOT_FOUND;
            }
        } else {
            // Every port of this host counts, the caller's preferred ones first: one walk of the
            // masking for all of them.
            Array<CIMObjectPath> hostViews = GetCtlrPathListOfAnyPort(conn, systemPath, volNames, allViews, ports);
            // Both lists must be empty for "not mapped". With 2 views in all and 0 of this host,
            // the next test answers SMIS_ERR_HOST_MAPPINGS_FOUND instead. One view of this host is
            // enough to pass both tests and return 0.
            if (allViews.size() == 0 && hostViews.size() == 0) {
                DEBUG_TRACE_NORMAL(tag, "Storage Volume <%s> not mapped to any host", elementName.c_str());
                return SMIS_ERR_MAPPING_NOT_FOUND;
            }
            if (hostViews.size() == 0) {
                DEBUG_TRACE(tag, "Storage Volume <%s> mapped to another host", elementName.c_str());
                return SMIS_ERR_HOST_MAPPINGS_FOUND;
            }
        }
        DEBUG_TRACE_NORMAL(tag, "Storage Volume <%s> found mappings for the Host", elementName.c_str());
        return 0;
    }
    // The macro supplies the handlers of the try block closed just above, so no statement may be
    // put between the two. Its last argument is the result for a failure.
    KX_ACTION_CATCH(tag, KX_HANDLERS_FILE_PLAIN_UNKNOWN, "IsLunMapped", SMIS_ERR_INTERNAL)
}

// Removes the mapping of volumes through the view that connects them to the given ports. The
// discovery comes first, and when it finds no view the method returns SMIS_ERR_MAPPING_NOT_FOUND
// without sending a request. Otherwise the request names the first view and, for VENDOR_FUJITSU,
// one more request follows for each remaining view. The result is the provider's return value,
// which a failing further request can replace.
int SmisAction::HidePaths(KxCimConnection& conn, std::vector<std::string>& args) {
    const char* const tag = "SMIS::HidePaths";
    const char* const method = "HidePaths";
    if (args.size() < 2) {
        DEBUG_TRACE(tag, "%s : unmaplun: insufficient args specified, need:", method);
        DEBUG_TRACE(tag, "%s", "\tSystemName VolNameList [InitiatorPortList TargetPortList ViewCtlrList]");
        DEBUG_TRACE(tag, "%s", "\t\tLists are comma-delimited");
        return SMIS_ERR_INSUFFICIENT_PARAMS;
    }
    try {
        const CIMNamespaceName nameSpace(conn.m_Cimom.GetNameSpace());
        // The volume names are always used, also when their text contains "null".
        Array<String> volNames = InputToStringArray(args[1], ',');
        Array<String> volPaths;
        Array<String> ports;
        Array<String> targetPorts;
        std::vector<std::string> viewList;
        if (!IsArgAbsent(args, 2)) ports = InputToStringArray(args[2], ',');
        if (!IsArgAbsent(args, 3)) targetPorts = InputToStringArray(args[3], ',');
        if (!IsArgAbsent(args, 4)) viewList = StringToVector(args[4], ',');
        // This sixth argument is not in the usage text above. It is a single volume path and is
        // not split at commas. It serves the discovery only; LUNames still carries the names from
        // the second argument.
        if (!IsArgAbsent(args, 5)) volPaths.append(String(args[5]));

        DEBUG_TRACE_NORMAL(tag, "%s: SystemName = %s", method, args[0].c_str());
        DEBUG_TRACE_NORMAL(tag, "Volumes: size [%d] %s", static_cast<int>(volNames.size()), Joined(volNames).c_str());
        if (ports.size() > 0)
            DEBUG_TRACE_NORMAL(tag, "HBA ports(%d): %s", static_cast<int>(ports.size()), Joined(ports).c_str());
        if (targetPorts.size() > 0) DEBUG_TRACE_NORMAL(tag, "Target Ports: %s", Joined(targetPorts).c_str());
        DEBUG_TRACE_NORMAL(tag, "Volume paths: size [%d] %s", static_cast<int>(volPaths.size()),
                           Joined(volPaths).c_str());

        // The discovery decides whether there is anything of this host's to hide: a read that fails is
        // no "not mapped to the host" (the discovery raises a failure its lookups answered empty for, and
        // the handlers answer 1).
        KxDecidingReads deciding(conn);
        CIMObjectPath systemPath = GetSystemObjPathByNameProp(conn, args[0]);
        if (systemPath.toString().size() == 0) return SMIS_ERR_NOT_IN_REPOSITORY;

        Array<CIMObjectPath> views;
        const bool discovered = viewList.empty();
        if (discovered) {
            // The path is used only together with exactly one name. Two names with a path take the
            // other branch, where the name list given to the discovery stays empty.
            if (volNames.size() == 1 && volPaths.size() == 1) {
                DEBUG_TRACE_NORMAL(tag, "%s", "Controller paths processing with volume path list");
                views = GetCtlrPathListOfPorts(conn, systemPath, volPaths, ports);
            } else {
                DEBUG_TRACE_NORMAL(tag, "%s", "Controller paths processing with volume name list");
                // The unmapping discovery takes one volume only: a list of several names yields no
                // volume (and so no view), never the views of all of them, one of which would then
                // be named for every volume of the call.
                Array<String> oneName;
                if (volNames.size() == 1) oneName = volNames;
                views = GetCtlrPathListOfPorts(conn, systemPath, oneName, ports);
            }
            DEBUG_TRACE_NORMAL(tag, "HidePaths : viewCtlrList size [%d]", static_cast<int>(views.size()));
            if (views.size() == 0) {
                // The caller decides what that means (nothing of these initiators' to hide).
                DEBUG_TRACE_NORMAL(tag, "%s", "Can not unmap the volume, not mapped to the host");
                return SMIS_ERR_MAPPING_NOT_FOUND;
            }
            // The return above guarantees at least one element, so index 0 exists here.
            DEBUG_TRACE_NORMAL(tag, "HidePaths : viewCtlr %s", GetObjectPathString(views[0]).c_str());
        }

        CIMObjectPath servicePath = GetCtlrservicePath(conn, systemPath);
        if (servicePath.toString().size() == 0) return SMIS_ERR_NOT_IN_REPOSITORY;
        // The vendor is determined from the service path in this method, whereas ExposePaths uses
        // the system path. It must be known before the views are trimmed, because it decides
        // whether the full list is kept.
        const KX_PROVIDER_VENDOR vendor = KXProviderVendor::GetVendorId(servicePath);

        Array<CIMObjectPath> furtherViews;
        if (views.size() > 0) {
            // The call names the view, not the initiators.
            ports.clear();
            // The full list must be saved before the trimming that follows, or the loop at the end
            // would have no further views to work on.
            if (vendor == VENDOR_FUJITSU) furtherViews = views;
            if (views.size() > 1) {
                DEBUG_TRACE_NORMAL(tag, "Trimming controller list size [%d] to [1]", static_cast<int>(views.size()));
                CIMObjectPath first = views[0];
                views.clear();
                views.append(first);
            }
        }
        // Both port lists go out as null for this vendor, because StringsOrNull turns an emptied
        // list into one. The clearing has to precede the building of the parameters, and through
        // baseParams it holds for the further calls too.
        if (vendor == VENDOR_FUJITSU) {
            ports.clear();
            targetPorts.clear();
        }

        Array<CIMParamValue> inParams;
        inParams.append(CIMParamValue("LUNames", CIMValue(volNames)));
        inParams.append(CIMParamValue("InitiatorPortIDs", StringsOrNull(*this, ports)));
        inParams.append(CIMParamValue("TargetPortIDs", StringsOrNull(*this, targetPorts)));
        // The copy holds the volumes and the two port lists but no view. Each further call appends
        // its own ProtocolControllers, so the copy must be taken before the first call's view is
        // added.
        const Array<CIMParamValue> baseParams = inParams;
        if (vendor == VENDOR_IBMTSSVC)
            inParams.append(CIMParamValue("Force", CIMValue(Boolean(IbmSvcForce("IBMSVC_DISABLE_FORCE_UNMAP")))));
        inParams.append(CIMParamValue(
            "ProtocolControllers", views.size() == 0 ? MakeCimNullVal(CIMTYPE_REFERENCE, true) : CIMValue(views)));

        Array<CIMParamValue> outParams;
        const Uint32 retVal =
            InvokeActionMethod(conn, nameSpace, servicePath, method, inParams, outParams, tag, false, kRetValSpaced);
        // A started job's code is returned like any other value, but this method has no way to
        // hand out the job handle. The vendor's error report leaves that code out.
        int result = static_cast<int>(retVal);
        if (retVal == 0) {
            PrintParamSet(outParams, false);
        } else {
            DEBUG_TRACE(tag, "%s : Failed...", method);
            if (vendor == VENDOR_IBMTSSVC && retVal != static_cast<Uint32>(SMIS_RET_JOB_STARTED))
                ReportIBMSVCError(tag, retVal);
            PrintParamSet(outParams, true);
        }

        if (vendor == VENDOR_FUJITSU && retVal == 0) {
            if (furtherViews.size() > 1)
                DEBUG_TRACE(tag, "%s: Making additional unmapping for [%d] target ports", method,
                            static_cast<int>(furtherViews.size()) - 1);
            // View 0 was covered by the first call, so the loop begins at 1 and does nothing for a
            // single view.
            for (Uint32 i = 1; i < furtherViews.size(); ++i) {
                Array<CIMParamValue> moreParams = baseParams;
                Array<CIMObjectPath> one;
                one.append(furtherViews[i]);
                moreParams.append(CIMParamValue("ProtocolControllers", CIMValue(one)));
                Array<CIMParamValue> moreOut;
                const Uint32 moreVal = InvokeActionMethod(conn, nameSpace, servicePath, method, moreParams, moreOut,
                                                          tag, false, kRetValOutParams);
                // Unlike in ExposePaths, a further call that does not return 0 changes the result,
                // and the last such value wins: 0, 5, 0 gives 5, and 5, 7 gives 7. The loop does
                // not stop at a failure, so the remaining views are still tried.
                if (moreVal != 0) result = static_cast<int>(moreVal);
                PrintParamSet(moreOut, true);
            }
        }
        return result;
    }
    KX_ACTION_CATCH(tag, KX_HANDLERS_METHOD_FILE_LOWER, method, SMIS_ERR_INTERNAL)
}

// Creates a hardware-id collection without members: the name is sent as ElementName and the IDs as
// a typed null. AddPortsToHardwareIDCollection calls it when its collection does not exist and
// adds the ports in a request of its own. The provider's return value is passed back, so a caller
// that accepts only 0 also turns down a started job.
int SmisAction::CreateStorageHardwareIDCollection(KxCimConnection& conn, std::string systemName,
                                                  std::string collectionName) {
    const char* const tag = "SMIS::CreateStorageHardwareIDCollection";
    const char* const method = "CreateHardwareIDCollection";
    const char* const serviceClass = "CIM_StorageHardwareIDManagementService";
    try {
        const CIMNamespaceName nameSpace(conn.m_Cimom.GetNameSpace());
        CIMObjectPath servicePath;
        // The call does two things: it checks that the service class exists for the system, and it
        // fills servicePath, on which the method is invoked below. The path is therefore not used
        // before this test has passed.
        if (!ValidateSystemName(conn, systemName, serviceClass, servicePath)) {
            DEBUG_TRACE(tag, "Class %s for system %s not found", serviceClass, systemName.c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        DEBUG_TRACE_NORMAL(tag, "Service: %s", GetObjectPathString(servicePath).c_str());
        const KX_PROVIDER_VENDOR vendor = KXProviderVendor::GetVendorId(servicePath);
        DEBUG_TRACE_NORMAL(tag, "%s", "CreateStorageHardwareIDCollection Parameters");
        DEBUG_TRACE_NORMAL(tag, "ElementName   - %s:", collectionName.c_str());

        Array<CIMParamValue> inParams;
        inParams.append(CIMParamValue("ElementName", CIMValue(String(collectionName))));
        inParams.append(CIMParamValue("HardwareIDs", MakeCimNullVal(CIMTYPE_STRING, true)));
        Array<CIMParamValue> outParams;
        const Uint32 retVal = InvokeActionMethod(conn, nameSpace, servicePath, method, inParams, outParams, tag, false,
                                                 "%s: Method , retVal = %u (0x%x)");
        // Reporting leaves out both 0 and a started job, since neither is an error of the
        // provider.
        if (vendor == VENDOR_IBMTSSVC && retVal != 0 && retVal != static_cast<Uint32>(SMIS_RET_JOB_STARTED))
            ReportIBMSVCError(tag, retVal);
        if (retVal == 0) {
            PrintParamSet(outParams, false);
            return 0;
        }
        DEBUG_TRACE(tag, "%s", "Method , Failed...");
        PrintParamSet(outParams, true);
        return static_cast<int>(retVal);
    }
    KX_ACTION_CATCH(tag, KX_HANDLERS_FILE, method, SMIS_ERR_INTERNAL)
}

// Adds initiator ports to a named collection and creates the collection first if the lookup does
// not find it. The arguments are the system, the collection name and a comma-delimited port list.
// Missing arguments or an empty port list end the method before any request, so no collection is
// created without ports to put into it. If adding the ports fails after the creation, the new
// collection is not removed again.
int SmisAction::AddPortsToHardwareIDCollection(KxCimConnection& conn, std::vector<std::string>& args) {
    const char* const tag = "SMIS::AddPortsToHardwareIDCollection";
    const char* const method = "AddHardwareIDsToCollection";
    const char* const serviceClass = "CIM_StorageHardwareIDManagementService";
    if (args.size() < 3) {
        DEBUG_TRACE(tag, "Invalid parameter count (%d)...Method failed", static_cast<int>(args.size()));
        return SMIS_ERR_INSUFFICIENT_PARAMS;
    }
    DEBUG_TRACE_NORMAL(tag, "[Collection - %s] [ ports - %s]", args[1].c_str(), args[2].c_str());
    Array<String> ports = InputToStringArray(args[2], ',');
    if (ports.size() == 0) {
        DEBUG_TRACE(tag, "%s", "initPortList count (0)...Nothing todo");
        return SMIS_ERR_INSUFFICIENT_PARAMS;
    }
    try {
        const CIMNamespaceName nameSpace(conn.m_Cimom.GetNameSpace());
        CIMObjectPath collection = GetHardwareIdCollectionPath(conn, args[1]);
        // A path without a class name is the sign for "not found" here, and the same test is used
        // again after the creation.
        if (collection.getClassName().isNull()) {
            DEBUG_TRACE(tag, " GetHardwareIdCollection object (%s) not found Creating new one...", args[1].c_str());
            // Any result other than 0 ends the method with SMIS_ERR_INTERNAL, so the provider's
            // own code is not passed on from this step. That includes a started job, whose
            // collection might not exist yet.
            if (CreateStorageHardwareIDCollection(conn, args[0], args[1]) != 0) {
                DEBUG_TRACE(tag, " Create HardwareIdCollection Failed (%s)", args[1].c_str());
                return SMIS_ERR_INTERNAL;
            }
            // The creation returns only a code, not the path of the new object, so the lookup has
            // to be repeated. The path is needed as the Collection reference in the request below.
            collection = GetHardwareIdCollectionPath(conn, args[1]);
            if (collection.getClassName().isNull()) {
                DEBUG_TRACE(tag, " Create HardwareIdCollection2 Failed (%s)", args[1].c_str());
                return SMIS_ERR_INTERNAL;
            }
        }
        CIMObjectPath servicePath;
        if (!ValidateSystemName(conn, args[0], serviceClass, servicePath)) {
            DEBUG_TRACE(tag, "Class %s for system %s not found", serviceClass, args[0].c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        const KX_PROVIDER_VENDOR vendor = KXProviderVendor::GetVendorId(servicePath);
        DEBUG_TRACE_NORMAL(tag, "[ Service: %s ] [ object - %s ] [Ports - %d]", GetObjectPathString(servicePath).c_str(),
                           collection.toString().c_str(), static_cast<int>(ports.size()));

        Array<CIMParamValue> inParams;
        inParams.append(CIMParamValue("Collection", CIMValue(collection)));
        inParams.append(CIMParamValue("HardwareIDs", CIMValue(ports)));
        Array<CIMParamValue> outParams;
        const Uint32 retVal = InvokeActionMethod(conn, nameSpace, servicePath, method, inParams, outParams, tag, false,
                                                 "%s: Method, retVal = %u (0x%x)");
        if (vendor == VENDOR_IBMTSSVC && retVal != 0 && retVal != static_cast<Uint32>(SMIS_RET_JOB_STARTED))
            ReportIBMSVCError(tag, retVal);
        if (retVal == 0) {
            PrintParamSet(outParams, false);
            return 0;
        }
        DEBUG_TRACE(tag, "%s", "Method, Failed...");
        PrintParamSet(outParams, true);
        return static_cast<int>(retVal);
    }
    KX_ACTION_CATCH(tag, KX_HANDLERS_FILE, method, SMIS_ERR_INTERNAL)
}

// Maps volumes to hosts named by their hardware-id collections instead of by ports or views. The
// four arguments are the system, the collections, the volumes and the device accesses; all are
// required, and an empty list ends the method before any request. A result of 0 is returned after
// success, and any other provider code is passed back unchanged.
int SmisAction::ExposeLUsToCollections(KxCimConnection& conn, std::vector<std::string>& args) {
    const char* const tag = "SMIS::ExposeLUsToCollections";
    const char* const method = "ExposeLUsToStorageHardwareIDCollection";
    if (args.size() < 4) return SMIS_ERR_INSUFFICIENT_PARAMS;
    Array<String> collections = InputToStringArray(args[1], ',');
    if (collections.size() == 0) {
        DEBUG_TRACE(tag, "%s", "collectionNameList count (0)...Nothing todo");
        return SMIS_ERR_INSUFFICIENT_PARAMS;
    }
    Array<String> volNames = InputToStringArray(args[2], ',');
    if (volNames.size() == 0) {
        DEBUG_TRACE(tag, "%s", "volNameList count (0)...Nothing todo");
        return SMIS_ERR_INSUFFICIENT_PARAMS;
    }
    Array<Uint16> devAccs = InputToIntArray(args[3], ',');
    if (devAccs.size() == 0) {
        DEBUG_TRACE(tag, "%s", "devAccList count (0)...Nothing todo");
        return SMIS_ERR_INSUFFICIENT_PARAMS;
    }
    try {
        const CIMNamespaceName nameSpace(conn.m_Cimom.GetNameSpace());
        CIMObjectPath systemPath = GetSystemObjPathByNameProp(conn, args[0]);
        if (systemPath.toString().size() == 0) return SMIS_ERR_NOT_IN_REPOSITORY;
        DEBUG_TRACE_NORMAL(tag, "%s: SystemName = %s", method, args[0].c_str());
        DEBUG_TRACE_NORMAL(tag, "LUNs: %s", Joined(volNames).c_str());
        DEBUG_TRACE_NORMAL(tag, "collectionNameList: %s", Joined(collections).c_str());
        DEBUG_TRACE_NORMAL(tag, "Device Access: %s", Joined(devAccs).c_str());
        // One access value is needed per volume: 2 volumes with 1 value return
        // SMIS_ERR_INVALID_PARAM. The number of collections is not part of this rule, because the
        // accesses belong to the volumes.
        if (devAccs.size() != volNames.size()) {
            DEBUG_TRACE(tag, "%s array size mismatch with %s: %d not == %d", "DeviceAccess", "Volume",
                        static_cast<int>(devAccs.size()), static_cast<int>(volNames.size()));
            return SMIS_ERR_INVALID_PARAM;
        }
        CIMObjectPath servicePath = GetCtlrservicePath(conn, systemPath);
        if (servicePath.toString().size() == 0) return SMIS_ERR_NOT_IN_REPOSITORY;
        const KX_PROVIDER_VENDOR vendor = KXProviderVendor::GetVendorId(servicePath);

        Array<CIMParamValue> inParams;
        inParams.append(CIMParamValue("LUNames", CIMValue(volNames)));
        // The collection names travel in HostNames and identify the hosts. Target ports, device
        // numbers and the view are sent as typed nulls, so the request itself prescribes none of
        // them.
        inParams.append(CIMParamValue("HostNames", CIMValue(collections)));
        inParams.append(CIMParamValue("TargetPortIDs", MakeCimNullVal(CIMTYPE_STRING, true)));
        inParams.append(CIMParamValue("DeviceNumbers", MakeCimNullVal(CIMTYPE_STRING, true)));
        inParams.append(CIMParamValue("DeviceAccesses", CIMValue(devAccs)));
        inParams.append(CIMParamValue("ProtocolControllers", MakeCimNullVal(CIMTYPE_REFERENCE, true)));
        Array<CIMParamValue> outParams;
        const Uint32 retVal =
            InvokeActionMethod(conn, nameSpace, servicePath, method, inParams, outParams, tag, false, kRetValOutParams);
        if (retVal == 0) {
            PrintParamSet(outParams, false);
            return 0;
        }
        DEBUG_TRACE(tag, "%s: Method failed", method);
        // Success has already returned above, so a test against 0 is not needed here as it is in
        // the two collection methods before.
        if (vendor == VENDOR_IBMTSSVC && retVal != static_cast<Uint32>(SMIS_RET_JOB_STARTED))
            ReportIBMSVCError(tag, retVal);
        PrintParamSet(outParams, true);
        return static_cast<int>(retVal);
    }
    KX_ACTION_CATCH(tag, KX_HANDLERS_METHOD_BLANK_FILE, method, SMIS_ERR_INTERNAL)
}

int SmisAction::DeleteHardwareIDCollection(KxCimConnection&, std::string, std::string) { return 0; }

// Hides volumes from one given view and, if the provider refuses, tries a second method with the
// same parameters. The caller supplies the system and view paths, so there is no discovery here.
// The result is 0 if either call succeeds; otherwise it is the code of the second call, and that
// of the first is dropped.
int SmisAction::Hide3PARPath(KxCimConnection& conn, CIMObjectPath& systemPath, Array<String>& volNames,
                             CIMObjectPath& viewPath) {
    const char* const tag = "SMIS::HidePath2";
    const char* const hideMethod = "HidePaths";
    const char* const fallbackMethod = "HideLUsFromStorageHardwareIDCollection";
    // This variable names the call in progress for the handlers at the end. It is declared outside
    // the try block because they could not see it otherwise, and it is switched just before the
    // second call.
    const char* method = hideMethod;
    try {
        const CIMNamespaceName nameSpace(conn.m_Cimom.GetNameSpace());
        CIMObjectPath servicePath = GetCtlrservicePath(conn, systemPath);
        if (servicePath.toString().size() == 0) return SMIS_ERR_NOT_IN_REPOSITORY;
        // The trace that follows reads the first volume name, so an empty list has to be turned
        // away before it.
        if (volNames.size() == 0) return SMIS_ERR_INTERNAL;
        DEBUG_TRACE_NORMAL(tag, "%s : Hiding [Volume - %s] [ClrPath - %s]", hideMethod, volNames[0].c_str(),
                           viewPath.toString().c_str());

        Array<CIMObjectPath> views;
        views.append(viewPath);
        Array<CIMParamValue> inParams;
        inParams.append(CIMParamValue("LUNames", CIMValue(volNames)));
        inParams.append(CIMParamValue("InitiatorPortIDs", MakeCimNullVal(CIMTYPE_STRING, true)));
        inParams.append(CIMParamValue("TargetPortIDs", MakeCimNullVal(CIMTYPE_STRING, true)));
        inParams.append(CIMParamValue("ProtocolControllers", CIMValue(views)));
        Array<CIMParamValue> outParams;
        Uint32 retVal =
            InvokeActionMethod(conn, nameSpace, servicePath, hideMethod, inParams, outParams, tag, false, kRetValSpaced);
        if (retVal == 0) {
            PrintParamSet(outParams, false);
            return 0;
        }
        PrintParamSet(outParams, true);
        DEBUG_TRACE(tag, "%s : Failed. So trying with HideLUsFromStorageHardwareIDCollection", hideMethod);
        method = fallbackMethod;
        // The second call gets an array of its own, so its printed output is not mixed with what
        // the first call returned.
        Array<CIMParamValue> fallbackOut;
        retVal = InvokeActionMethod(conn, nameSpace, servicePath, fallbackMethod, inParams, fallbackOut, tag, false,
                                    kRetValSpaced);
        if (retVal == 0) {
            PrintParamSet(fallbackOut, false);
        } else {
            DEBUG_TRACE(tag, "%s : Failed.", fallbackMethod);
            PrintParamSet(fallbackOut, true);
        }
        return static_cast<int>(retVal);
    }
    KX_ACTION_CATCH(tag, KX_HANDLERS_METHOD_BLANK_FILE, method, SMIS_ERR_INTERNAL)
}
