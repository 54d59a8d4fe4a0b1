// Before ./start, which brings in every screen's styles: the shared sheet comes first
// in the built one, which the note at the top of index.css relies on.
import './styles/index.css';
import { start } from './start';
import { inWorkerScope, servePatterns } from './achievements/patterns';

// The one script is also the worker that runs achievement patterns.
if (inWorkerScope()) servePatterns();
else start();
