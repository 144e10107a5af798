// Core identity table: the short name of every core type number and the sizes of
// the records that a described core type exchanges. This plug-in runs type 4
// (kDravenaCoreType); the other numbers belong to sibling processors that share
// the record mechanism and are known here so that their records can be checked.
#pragma once

namespace tessel {

// Short name of a core type: "Tessel", "Vardo", ... "TesselHDAPP" for 0..10,
// "UnknownCore" for any other code. Used to name the INI sections.
const char* CoreTypeName(int code);

// True for the core types that have a field description (all of 0..10 except 2 and 5).
bool CoreTypeDescribed(int code);

// Record sizes in bytes of a described core type, 0 for a type without description.
int CoreGlobalRecordSize(int code);
int CorePresetRecordSize(int code);

}  // namespace tessel
