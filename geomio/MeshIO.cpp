// Mesh readers and writers.
