import { start } from './start';
import { inWorkerScope, servePatterns } from './achievements/patterns';
import './styles/index.css';

// The one script is also the worker that runs achievement patterns.
if (inWorkerScope()) servePatterns();
else start();
