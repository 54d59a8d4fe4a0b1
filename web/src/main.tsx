import { start } from './start';
import './styles/index.css';

start();
