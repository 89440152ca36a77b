/* The shared plug-in is assembled from the kxlsi archive; this unit only gives the target a source. */
typedef int kxso_link_unit_placeholder;
