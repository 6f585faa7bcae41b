import { configure } from "@testing-library/react";

// Tests wait on what they need (a row drawn, a message sent), never for a fixed time. The limit
// below only ends a wait that will never be met; it is generous because the suite runs beside
// builds on a busy two-core machine, where a render can take far longer than usual.
configure({ asyncUtilTimeout: 20_000 });
