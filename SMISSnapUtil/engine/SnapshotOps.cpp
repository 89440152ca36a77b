// Operations not built yet: each answers its failure value without contacting the provider.
#include "include/KxSnapshot.h"

namespace KX_SMIS_SNAP {

// Answers each snapshot operation with a fixed value and makes no calls. PrepareSnap and
// SnapCreate also store their value in m_SnapStatus; the other bodies leave the object as it is.
// The values differ by operation (1, 21, 23, -1, false), so a caller cannot test them all the same
// way.
int Snapshot::PrepareSnap() { return m_SnapStatus = 2; }
int Snapshot::SnapCreate() { return m_SnapStatus = 6; }
int Snapshot::UnprepareSnap() { return 0; }
int Snapshot::SnapRestore(short) { return 23; }
int Snapshot::MapSnap() { return 1; }
int Snapshot::UnmapSnap() { return 1; }
int Snapshot::SnapDelete() { return 21; }
bool Snapshot::IsSupported(KXSO::SNAP_TYPE) { return false; }
int Snapshot::IsSnapMapped() { return 0; }
// A constant, not m_SnapStatus: after SnapCreate has stored 6 this still returns 0.
int Snapshot::GetSnapStatus() { return 0; }
int Snapshot::SnapSyncOp(unsigned short, bool) { return 6; }
bool Snapshot::CreateCloneVolume() { return false; }
bool Snapshot::AttachCloneVolume(std::string) { return false; }
int Snapshot::DetachSnap() { return 21; }
int Snapshot::CheckArrayExistence() { return 1; }
std::string Snapshot::GetSnapObjectProperty(std::string, std::string) { return std::string(); }
int Snapshot::SetSnapObjectProperty(std::string, std::string, std::string) { return -1; }
// The caller's map is left untouched.
int Snapshot::GetSyncPathFromSource(std::map<std::string, std::string>&, bool, std::string) { return -1; }
int Snapshot::GetSyncPathFromTarget() { return -1; }
int Snapshot::GetSyncPathFromTargetAndSource() { return -1; }

}  // namespace KX_SMIS_SNAP
