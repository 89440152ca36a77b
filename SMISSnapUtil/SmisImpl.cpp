// Tracer and actions of the SMI-S layer.
